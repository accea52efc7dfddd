import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Asks before the kill history is emptied; "Clear All" empties it, shows the success text and closes 2 s later.
OverlayCard {
    id: root

    required property KilledPortHistory history
    property bool isSubmitting: false
    property bool showSuccess: false

    signal cancel()
    signal confirm()

    confirmation: true

    function clearAll() {
        if (isSubmitting)
            return
        isSubmitting = true
        history.clear()
        showSuccess = true
        closeTimer.start()
    }

    Timer {
        id: closeTimer
        interval: 2000
        onTriggered: root.confirm()
    }

    ClearHistoryConfirmationIconSection {}

    ClearHistoryConfirmationSuccessContent {
        visible: root.showSuccess
        Layout.fillWidth: true
    }

    ClearHistoryConfirmationContentSection {
        visible: !root.showSuccess
        isSubmitting: root.isSubmitting
    }

    ClearHistoryConfirmationActionSection {
        visible: !root.showSuccess
        Layout.fillWidth: true
        isSubmitting: root.isSubmitting
        onCancel: root.cancel()
        onConfirm: root.clearAll()
    }
}
