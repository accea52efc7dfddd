pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The notifications switch, off and greyed out while the desktop refuses notifications.
RowLayout {
    id: root

    required property SettingsBackend backend
    property bool denied: false

    spacing: 8

    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: 4

        PlainText {
            text: "Notifications"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.bold: true
            color: "white"
        }
        PlainText {
            objectName: "notificationsHint"
            visible: !root.denied
            Layout.fillWidth: true
            text: "To receive notifications on port creation and deletion"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.white(0.7)
            wrapMode: Text.Wrap
        }
        PlainText {
            objectName: "notificationsWarning"
            visible: root.denied
            Layout.fillWidth: true
            text: "Notifications are disabled in System Settings"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.orange
            wrapMode: Text.Wrap
        }
        TextLink {
            objectName: "openSystemSettings"
            visible: root.denied && root.backend.canOpenNotificationSettings
            text: "Open System Settings"
            onClicked: root.backend.openNotificationSettings()
        }
    }

    PanelSwitch {
        objectName: "notificationsSwitch"
        Accessible.name: "Notifications"
        Accessible.description: "To receive notifications on port creation and deletion"
        Layout.alignment: Qt.AlignTop
        enabled: !root.denied
        checked: !root.denied && root.backend.settings.notificationsEnabled
        onToggled: root.backend.setNotificationsFromSwitch(checked)
    }
}
