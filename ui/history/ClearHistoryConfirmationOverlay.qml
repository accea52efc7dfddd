pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Asks before the kill history is emptied; "Clear All" empties it, shows the success text and closes 2 s later.
OverlayCard {
    id: root

    required property ClearHistoryBackend backend

    confirmation: true
    Accessible.role: Accessible.Dialog
    Keys.onEscapePressed: root.backend.close()
    Component.onCompleted: forceActiveFocus()

    OverlayIconSection {
        symbol: "trash.circle.fill"
        firstColor: Theme.orange
        secondColor: Theme.red
        diagonal: true
    }

    PlainText {
        objectName: "successText"
        visible: root.backend.succeeded
        Layout.fillWidth: true
        text: "Kill history has been cleared successfully."
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.white(0.9)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        visible: !root.backend.succeeded
        spacing: 8

        PlainText {
            text: "Do you want to CLEAR kill history ?"
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: "white"
        }
        PlainText {
            Layout.bottomMargin: 4
            text: "This cannot be undone."
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.white(0.8)
        }
    }

    CardActionRow {
        visible: !root.backend.succeeded
        Layout.fillWidth: true
        backend: root.backend
        actionText: "Clear All"
        actionName: "clearAllButton"
        onConfirm: root.backend.confirm()
    }
}
