pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The search field over the port list. Escape clears and closes it; Down or Return goes on to the rows.
Rectangle {
    id: root

    property alias text: field.text
    readonly property bool fieldFocused: field.activeFocus

    signal closeRequested()
    signal rowsRequested()

    function focusField() {
        field.forceActiveFocus(Qt.ShortcutFocusReason)
        field.cursorPosition = field.text.length
    }

    implicitHeight: row.implicitHeight + 12
    radius: 8
    color: Theme.white(0.1)
    border.width: field.activeFocus ? 1 : 0
    border.color: Theme.withOpacity(Theme.blue, 0.8)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 6

        Symbol {
            name: "magnifyingglass"
            size: 12
            color: Theme.gray
        }
        PanelTextField {
            id: field
            objectName: "portFilterField"
            Layout.fillWidth: true
            placeholderText: "Filter ports..."
            font.pixelSize: Theme.callout
            Accessible.name: "Filter ports"
            Keys.onEscapePressed: root.closeRequested()
            Keys.onDownPressed: root.rowsRequested()
            Keys.onReturnPressed: root.rowsRequested()
            Keys.onEnterPressed: root.rowsRequested()
        }
        IconButton {
            objectName: "closeFilterButton"
            symbol: "xmark.circle.fill"
            symbolColor: Theme.gray
            size: 12
            tip: "Clear filter"
            focusPolicy: Qt.NoFocus
            Accessible.name: "Clear filter"
            onClicked: root.closeRequested()
        }
    }
}
