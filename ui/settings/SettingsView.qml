pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The settings page: the name, the notifications switch with its quiet list, the launch switch, the version and
// links, and the bar with the donation and quit.
Item {
    id: root

    required property PanelController controller
    readonly property SettingsBackend backend: controller.settingsPage
    readonly property real floatingBarHeight: 56
    readonly property bool denied: backend.systemNotificationStatus === 1

    Component.onCompleted: {
        backend.resetNotificationStatus()
        backend.refreshNotificationStatus()
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                root.backend.refreshNotificationStatus()
        }
    }

    Flickable {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: sections.implicitHeight + 32 + root.floatingBarHeight
        boundsBehavior: Flickable.StopAtBounds

        T.ScrollBar.vertical: PanelScrollBar {}

        ColumnLayout {
            id: sections
            x: 16
            y: 16
            width: scroll.width - 32
            spacing: 16

            SettingsNameSection {
                Layout.fillWidth: true
                settings: root.backend.settings
            }
            Divider {}
            SettingsNotificationsSection {
                Layout.fillWidth: true
                backend: root.backend
                denied: root.denied
            }
            SettingsQuietRulesSection {
                objectName: "quietRulesSection"
                Layout.fillWidth: true
                settings: root.backend.settings
            }
            SettingsLaunchSection {
                Layout.fillWidth: true
                backend: root.backend
            }
            Divider {}
            SettingsLinksSection {
                Layout.fillWidth: true
                backend: root.backend
                onShowTrackingInfo: root.controller.page = PanelController.Page.TrackingInfo
            }
        }
    }

    SettingsFloatingBar {
        objectName: "floatingBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: root.floatingBarHeight
        backend: root.backend
    }
}
