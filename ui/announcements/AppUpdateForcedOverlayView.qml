pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// An update the user must install: its only button opens the download on the product website, and the
// notice comes back until the update is in.
AnnouncementCard {
    id: root

    component AppUpdateForcedIconSection: OverlayIconSection {
        symbol: "exclamationmark.triangle.fill"
        firstColor: Qt.rgba(0.576, 0.161, 0.118, 1)
        secondColor: Qt.rgba(0.929, 0.129, 0.227, 1)
        diagonal: false
    }

    AppUpdateForcedIconSection {}

    CardTitleSection {
        title: root.backend.title
        message: root.backend.message
    }

    CardActionRow {
        id: actions
        Layout.fillWidth: true
        backend: root.backend
        actionText: root.backend.actionText
        dismissable: false
        lockWhileBusy: false
        actionColor: "white"
        actionTextColor: "black"
        onConfirm: root.backend.openLink()
    }
}
