pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// A borderless link: a small icon and a caption, tinted blue.
T.AbstractButton {
    id: control

    property string symbol
    // Artwork shown in place of the symbol when set.
    property string artwork
    property string tip
    readonly property color tint: Theme.withOpacity(Theme.blue, 0.9)

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    opacity: down ? 0.7 : 1.0
    Accessible.role: Accessible.Link
    Accessible.name: control.text
    Accessible.onPressAction: if (control.enabled) control.clicked()
    Accessible.description: control.tip

    contentItem: RowLayout {
        id: row
        spacing: 4

        Image {
            visible: control.artwork !== ""
            source: control.artwork
            sourceSize.width: 24
            sourceSize.height: 24
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
        }
        Symbol {
            visible: control.artwork === "" && control.symbol !== ""
            name: control.symbol
            size: 10
            color: control.tint
        }
        PlainText {
            text: control.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: control.tint
        }
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    HoverTip {
        visible: control.tip !== "" && hover.hovered
        text: control.tip
    }
    FocusRing {
        visible: control.visualFocus
    }
}
