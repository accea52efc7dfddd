pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

RowLayout {
    id: root

    required property SettingsBackend backend

    spacing: 8

    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: 4

        PlainText {
            text: "Launch at Login"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.bold: true
            color: "white"
        }
        PlainText {
            Layout.fillWidth: true
            text: "Automatically start the app when you log in"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.white(0.7)
            wrapMode: Text.Wrap
        }
    }

    PanelSwitch {
        objectName: "launchAtLoginSwitch"
        Accessible.name: "Launch at Login"
        Accessible.description: "Automatically start the app when you log in"
        Layout.alignment: Qt.AlignTop
        checked: root.backend.settings.launchAtLogin
        onToggled: root.backend.setLaunchAtLoginFromSwitch(checked)
    }
}
