import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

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
        objectName: "clearAllButton"
        text: "Clear All"
        color: Theme.stopRed
        textColor: "white"
        enabled: !root.isSubmitting
        onClicked: root.confirm()
    }
}
