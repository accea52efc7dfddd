import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// "Cancel" and "Confirm", both off once the kill has started.
RowLayout {
    id: root

    property bool isSubmitting: false

    signal cancel()
    signal confirm()

    spacing: 10

    CustomOverlayButton {
        objectName: "cancelButton"
        text: "Cancel"
        color: Theme.withOpacity(Theme.gray, 0.6)
        textColor: "white"
        enabled: !root.isSubmitting
        onClicked: root.cancel()
    }
    CustomOverlayButton {
        objectName: "confirmButton"
        text: "Confirm"
        color: Theme.stopRed
        textColor: "white"
        enabled: !root.isSubmitting
        onClicked: root.confirm()
    }
}
