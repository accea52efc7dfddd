pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Asks the user to describe a bug; the description is sent as typed, trimmed, and a failed send keeps it.
AnnouncementCard {
    id: root

    initialFocus: content.editor

    component BugReportIconSection: OverlayIconSection {
        symbol: "ladybug.fill"
        firstColor: Qt.rgba(0.937, 0.278, 0.231, 1)
        secondColor: Qt.rgba(0.796, 0.176, 0.243, 1)
        diagonal: false
    }

    component BugReportContentSection: ColumnLayout {
        property alias title: heading.title
        property alias message: heading.message
        property alias bugDescription: field.text
        readonly property Item editor: field.editor

        Layout.fillWidth: true
        spacing: 6

        CardTitleSection {
            id: heading
        }
        // Stays editable while the report is sent.
        CardTextEditor {
            id: field
            objectName: "bugDescription"
            Layout.fillWidth: true
            Layout.preferredHeight: 100
            accessibleName: "Bug description"
            radius: 8
            border.color: Theme.white(0.3)
            fillInset: 4
            fillRadius: 4
            fillColor: Theme.white(0.2)
            textPadding: 4
            fontSize: Theme.body
        }
    }

    BugReportIconSection {}

    BugReportContentSection {
        id: content
        visible: !root.backend.succeeded
        title: root.backend.title
        message: root.backend.message
    }

    CardActionRow {
        visible: !root.backend.succeeded
        Layout.fillWidth: true
        backend: root.backend
        actionText: root.backend.actionText
        dismissable: root.backend.dismissable
        lockWhileBusy: false
        actionColor: "white"
        actionTextColor: "black"
        onConfirm: root.backend.submitBugReport(content.bugDescription)
    }

    CardSuccessContent {
        visible: root.backend.succeeded
        submitMessage: root.backend.submitMessage
    }
}
