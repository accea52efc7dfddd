pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Asks before stopping a port's process, or the container or unit behind it; "Confirm" stops it, shows the success
// text once it has ended and closes 2 s later. A stop that fails says why and leaves only "Cancel", with "Copy
// Command" where a command with more rights would do it. Another user's listener Kestrum cannot stop gets that
// command at once, in place of "Confirm".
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
            ownerKind: root.ownerKind
            boxSize: 48
            rounded: false
            symbolSize: 28
            symbolColor: Theme.white(0.9)
        }
    }

    readonly property bool failed: backend.failure !== ""
    readonly property string ownerKind: backend.ownerKind
    // Kestrum cannot do it: the user may run the command instead.
    readonly property bool offersCommand: backend.copyCommand !== "" && (failed || backend.belongsTo !== "")
    // A container or unit is asked about by name; a process, by its command and port.
    readonly property bool asksOwner: backend.ownerQuestion !== ""

    // A container's or unit's question: its name, and what it is.
    component OwnerSection: ColumnLayout {
        spacing: 8

        PlainText {
            objectName: "ownerQuestionText"
            Layout.fillWidth: true
            text: root.backend.ownerQuestion
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.bold: true
            color: "white"
            wrapMode: Text.Wrap
        }
        PlainText {
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            text: root.backend.ownerDetails
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.white(0.8)
            wrapMode: Text.Wrap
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
            text: root.backend.shownCommand
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.bold: true
            color: "white"
            elide: Text.ElideRight
        }
        PlainText {
            objectName: "processCountText"
            visible: text !== ""
            text: root.backend.holdersText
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
        PlainText {
            objectName: "belongsToText"
            visible: root.backend.belongsTo !== ""
            Layout.fillWidth: true
            text: "It belongs to " + root.backend.belongsTo + ". Kestrum cannot stop it; this command can:"
            font.family: Theme.fontFamily
            font.pixelSize: 12
            color: Theme.orange
            wrapMode: Text.Wrap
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
        text: root.backend.successText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.white(0.9)
        wrapMode: Text.Wrap
    }

    ContentSection {
        visible: !root.backend.succeeded && !root.failed && !root.asksOwner
    }

    OwnerSection {
        visible: !root.backend.succeeded && !root.failed && root.asksOwner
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

    // What "Copy Command" copies, as it will be pasted.
    PlainText {
        objectName: "copyCommandText"
        visible: root.offersCommand && !root.backend.succeeded
        Layout.fillWidth: true
        text: root.backend.copyCommand
        font.family: Theme.fontFamily
        font.pixelSize: 12
        color: Theme.white(0.9)
        wrapMode: Text.WrapAnywhere
    }

    CardActionRow {
        visible: !root.backend.succeeded
        Layout.fillWidth: true
        backend: root.backend
        actionText: root.offersCommand ? "Copy Command" : "Confirm"
        actionName: root.offersCommand ? "copyCommandButton" : "confirmButton"
        actionShown: root.offersCommand || !root.failed
        // Copying stops nothing: not the stop's red.
        actionColor: root.offersCommand ? Theme.blue : Theme.stopRed
        onConfirm: root.offersCommand ? root.backend.copyStopCommand() : root.backend.confirm()
    }

    DetailsSection {
        visible: !root.backend.succeeded && !root.failed
        Layout.fillWidth: true
    }
}
