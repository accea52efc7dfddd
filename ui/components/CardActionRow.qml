pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// "Cancel" (where the card may be dismissed) and the card's action. A confirmation's buttons are red and off
// while its action runs; an announcement's action is white and both stay live.
RowLayout {
    id: root

    required property CardBackend backend
    required property string actionText
    property string actionName: "confirmButton"
    property bool dismissable: true
    // Off once there is nothing left to do but dismiss the card.
    property bool actionShown: true
    property bool lockWhileBusy: true
    property color actionColor: Theme.stopRed
    property color actionTextColor: "white"
    readonly property Item actionButton: action

    signal confirm()

    spacing: 10

    CustomOverlayButton {
        objectName: "cancelButton"
        visible: root.dismissable
        text: "Cancel"
        color: Theme.withOpacity(Theme.gray, 0.6)
        textColor: "white"
        enabled: !(root.lockWhileBusy && root.backend.busy)
        onClicked: root.backend.close()
    }
    CustomOverlayButton {
        id: action
        objectName: root.actionName
        visible: root.actionShown
        text: root.actionText
        color: root.actionColor
        textColor: root.actionTextColor
        busy: root.backend.busy
        enabled: !(root.lockWhileBusy && root.backend.busy)
        onClicked: root.confirm()
    }
}
