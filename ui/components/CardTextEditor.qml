pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// A multi-line text field on a card: a framed, filled box that scrolls once the text outgrows it. Tab and
// Shift+Tab move on to the next control instead of typing a tab.
Rectangle {
    id: root

    property alias text: area.text
    property alias editor: area
    property string accessibleName
    property int fontSize: Theme.body
    // The fill sits inside the frame by this much; the text inside the fill by textPadding.
    property real fillInset: 0
    property real fillRadius: radius
    property color fillColor: "transparent"
    property real textPadding: 4

    color: "transparent"
    border.width: 1

    Rectangle {
        anchors.fill: parent
        anchors.margins: root.fillInset
        radius: root.fillRadius
        color: root.fillColor
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: root.fillInset
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: PanelScrollBar {}

        T.TextArea.flickable: T.TextArea {
            id: area
            objectName: "textEditor"
            padding: root.textPadding
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            selectByMouse: true
            color: "white"
            opacity: enabled ? 1 : 0.6
            selectionColor: Theme.withOpacity(Theme.blue, 0.6)
            selectedTextColor: "white"
            font.family: Theme.fontFamily
            font.pixelSize: root.fontSize
            Accessible.name: root.accessibleName

            Keys.onTabPressed: event => area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            Keys.onBacktabPressed: event => area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
        }
    }

    HoverHandler {
        cursorShape: Qt.IBeamCursor
    }
}
