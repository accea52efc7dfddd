pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Asks before stopping a port's process; "Confirm" stops it, shows the success text once it has ended and closes
// 2 s later. A stop that fails says why and leaves only "Cancel".
OverlayCard {
    id: root

    required property KillConfirmationBackend backend
    // The port as it was when the card opened; kept while the card fades out.
    property var port

    confirmation: true
    Accessible.role: Accessible.Dialog
    Keys.onEscapePressed: root.backend.close()
    Component.onCompleted: {
        port = backend.port
        forceActiveFocus()
    }

    component IconSection: OverlayIconSection {
        firstColor: Theme.red
        secondColor: Theme.orange
        diagonal: true

        PortIconView {
            anchors.fill: parent
            pid: root.port ? root.port.pid : 0
            command: root.port ? root.port.command : ""
            boxSize: 48
            rounded: false
            symbolSize: 28
            symbolColor: Theme.white(0.9)
        }
    }

    readonly property bool failed: backend.failure !== ""
    readonly property int processCount: backend.processCount

    // The question: the command (never its label) and the port.
    component ContentSection: ColumnLayout {
        spacing: 8

        PlainText {
            text: "Do you want to STOP"
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: "white"
        }
        PlainText {
            objectName: "commandText"
            Layout.fillWidth: true
            text: root.port ? root.port.command : ""
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.bold: true
            color: "white"
            elide: Text.ElideRight
        }
        PlainText {
            objectName: "processCountText"
            visible: root.processCount > 1
            text: "All " + root.processCount + " processes sharing its socket"
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.white(0.8)
        }
        PlainText {
            Layout.bottomMargin: 4
            text: "Running at " + (root.port ? root.port.port : "") + "?"
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: "white"
        }
    }

    // Port, pid and command in small print.
    component DetailsSection: PortDetailsRow {
        port: root.port
    }

    IconSection {}

    PlainText {
        objectName: "successText"
        visible: root.backend.succeeded
        Layout.fillWidth: true
        text: root.processCount > 1
              ? "All " + root.processCount + " processes of " + (root.port ? root.port.command : "") + " are Killed"
              : "Process " + (root.port ? root.port.command : "") + " is Killed"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.white(0.9)
        wrapMode: Text.Wrap
    }

    ContentSection {
        visible: !root.backend.succeeded && !root.failed
    }

    // What failed and why, in place of the question.
    ColumnLayout {
        visible: root.failed
        Layout.fillWidth: true
        Layout.bottomMargin: 4
        spacing: 6
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.backend.failure
        Accessible.description: root.backend.failureReason

        PlainText {
            objectName: "failureText"
            Layout.fillWidth: true
            text: root.backend.failure
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.bold: true
            color: "white"
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "failureReasonText"
            visible: text !== ""
            Layout.fillWidth: true
            text: root.backend.failureReason
            font.family: Theme.fontFamily
            font.pixelSize: 13
            color: Theme.white(0.8)
            wrapMode: Text.Wrap
        }
    }

    CardActionRow {
        visible: !root.backend.succeeded
        Layout.fillWidth: true
        backend: root.backend
        actionText: "Confirm"
        actionShown: !root.failed
        onConfirm: root.backend.confirm()
    }

    DetailsSection {
        visible: !root.backend.succeeded && !root.failed
        Layout.fillWidth: true
    }
}
