pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Asks before stopping a port's process; "Confirm" starts the kill, shows the success text and closes 2 s later.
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
        text: "Process " + (root.port ? root.port.command : "") + " is Killed"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.white(0.9)
        wrapMode: Text.Wrap
    }

    ContentSection {
        visible: !root.backend.succeeded
    }

    CardActionRow {
        visible: !root.backend.succeeded
        Layout.fillWidth: true
        backend: root.backend
        actionText: "Confirm"
        onConfirm: root.backend.confirm()
    }

    DetailsSection {
        visible: !root.backend.succeeded
        Layout.fillWidth: true
    }
}
