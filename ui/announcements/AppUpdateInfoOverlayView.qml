pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// An update the user may install: the button opens the download on the product website; "Cancel" or the
// download marks the notice as shown.
AnnouncementCard {
    id: root

    component AppUpdateInfoIconSection: OverlayIconSection {
        symbol: "info.circle.fill"
        firstColor: Qt.rgba(0.184, 0.502, 0.929, 1)
        secondColor: Qt.rgba(0.337, 0.8, 0.949, 1)
        diagonal: false
    }

    AppUpdateInfoIconSection {}

    CardTitleSection {
        title: root.backend.title
        message: root.backend.message
    }

    CardActionRow {
        id: actions
        Layout.fillWidth: true
        backend: root.backend
        actionText: root.backend.actionText
        dismissable: true
        lockWhileBusy: false
        actionColor: "white"
        actionTextColor: "black"
        onConfirm: root.backend.openLink()
    }
}
