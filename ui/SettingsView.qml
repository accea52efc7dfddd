import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The settings page: the name, the two switches, the version and links, and the bar with the donation and quit.
Item {
    id: root

    required property PanelController controller
    readonly property Settings settings: controller.settings
    readonly property real floatingBarHeight: 56
    readonly property bool denied: controller.systemNotificationStatus === 1

    Component.onCompleted: {
        controller.resetNotificationStatus()
        controller.refreshNotificationStatus()
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                root.controller.refreshNotificationStatus()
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

        T.ScrollBar.vertical: T.ScrollBar {
            id: bar
            policy: T.ScrollBar.AsNeeded
            padding: 2
            contentItem: Rectangle {
                implicitWidth: 5
                radius: 2.5
                color: Theme.white(bar.pressed ? 0.5 : 0.3)
                opacity: bar.size < 1.0 ? 1 : 0
            }
        }

        ColumnLayout {
            id: sections
            x: 16
            y: 16
            width: scroll.width - 32
            spacing: 16

            SettingsNameSection {
                Layout.fillWidth: true
                settings: root.settings
            }
            Divider {}
            SettingsNotificationsSection {
                Layout.fillWidth: true
                controller: root.controller
                denied: root.denied
            }
            SettingsLaunchSection {
                Layout.fillWidth: true
                controller: root.controller
            }
            Divider {}
            SettingsLinksSection {
                Layout.fillWidth: true
                controller: root.controller
            }
        }
    }

    SettingsFloatingBar {
        objectName: "floatingBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: root.floatingBarHeight
        controller: root.controller
    }
}
