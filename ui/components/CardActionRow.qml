pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// "Cancel" and the card's action in red, both off while the action runs.
RowLayout {
    id: root

    required property CardBackend backend
    required property string actionText
    property string actionName: "confirmButton"

    signal confirm()

    spacing: 10

    CustomOverlayButton {
        objectName: "cancelButton"
        text: "Cancel"
        color: Theme.withOpacity(Theme.gray, 0.6)
        textColor: "white"
        enabled: !root.backend.busy
        onClicked: root.backend.close()
    }
    CustomOverlayButton {
        objectName: root.actionName
        text: root.actionText
        color: Theme.stopRed
        textColor: "white"
        enabled: !root.backend.busy
        onClicked: root.confirm()
    }
}
