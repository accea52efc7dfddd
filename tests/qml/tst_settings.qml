import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

Item {
    id: top
    width: 350
    height: 316

    Component {
        id: pageComponent
        SettingsView {
            anchors.fill: parent
            controller: Fixture.controller
        }
    }

    TestCase {
        name: "Settings"
        when: windowShown

        function cleanup() {
            Fixture.setNotificationStatus(2)
        }

        function test_deniedNotificationsGreyTheSwitch() {
            Fixture.settings.notificationsEnabled = true
            Fixture.setNotificationStatus(1)
            const page = createTemporaryObject(pageComponent, top)
            const toggle = findChild(page, "notificationsSwitch")
            tryCompare(Fixture.controller.settingsPage, "systemNotificationStatus", 1, 2000)
            verify(!toggle.checked)
            verify(!toggle.enabled)
            verify(findChild(page, "notificationsWarning").visible)
            verify(!findChild(page, "notificationsHint").visible)
            compare(Fixture.settings.notificationsEnabled, false)
            compare(Fixture.idleScanner.notificationsEnabled, false)
        }

        function test_allowedNotificationsFollowTheSetting() {
            Fixture.settings.notificationsEnabled = true
            const page = createTemporaryObject(pageComponent, top)
            const toggle = findChild(page, "notificationsSwitch")
            tryCompare(Fixture.controller.settingsPage, "systemNotificationStatus", 2, 2000)
            verify(toggle.enabled)
            verify(toggle.checked)
            verify(findChild(page, "notificationsHint").visible)
            Fixture.settings.autoScanEnabled = false
            mouseClick(toggle)
            compare(Fixture.settings.notificationsEnabled, false)
            mouseClick(toggle)
            compare(Fixture.settings.notificationsEnabled, true)
            compare(Fixture.settings.autoScanEnabled, true)
        }

        function test_nameFieldCleansAndCounts() {
            Fixture.settings.userName = ""
            const page = createTemporaryObject(pageComponent, top)
            const field = findChild(page, "nameField")
            field.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Exclam, Qt.ShiftModifier)
            keyClick(Qt.Key_B)
            compare(field.text, "ab")
            compare(Fixture.settings.userName, "ab")
            compare(findChild(page, "nameCounter").text, "2/8")
            for (let i = 0; i < 8; ++i)
                keyClick(Qt.Key_C)
            compare(field.text, "abcccccc")
            compare(findChild(page, "nameCounter").text, "8/8")
            field.selectAll()
            keyClick(Qt.Key_Delete)
            compare(Fixture.settings.userName, "")
        }
    }
}
