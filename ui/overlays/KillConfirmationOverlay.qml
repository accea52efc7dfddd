import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Asks before stopping a port's process; "Confirm" starts the kill, shows the success text and closes 2 s later.
OverlayCard {
    id: root

    // The port as it was when the card opened.
    property var port
    required property PortScanner scanner
    property bool isSubmitting: false
    property bool showSuccess: false

    signal cancel()
    signal confirm()

    confirmation: true

    function confirmKill() {
        if (isSubmitting)
            return
        isSubmitting = true
        scanner.killProcess(port.pid)
        showSuccess = true
        closeTimer.start()
    }

    Timer {
        id: closeTimer
        interval: 2000
        onTriggered: root.confirm()
    }

    KillConfirmationIconSection {
        port: root.port
    }

    KillConfirmationSuccessContent {
        visible: root.showSuccess
        portName: root.port ? root.port.command : ""
    }

    KillConfirmationContentSection {
        visible: !root.showSuccess
        port: root.port
    }

    KillConfirmationActionSection {
        visible: !root.showSuccess
        Layout.fillWidth: true
        isSubmitting: root.isSubmitting
        onCancel: root.cancel()
        onConfirm: root.confirmKill()
    }

    KillConfirmationDetailsSection {
        visible: !root.showSuccess
        Layout.fillWidth: true
        port: root.port
    }
}
