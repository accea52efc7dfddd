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
            compare(Fixture.notifier.notificationsEnabled, false)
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

        function quietEntries(page) {
            const shown = []
            const column = findChild(page, "quietRulesSection")
            for (let i = 0; i < column.children.length; ++i) {
                const child = column.children[i]
                if (child.objectName === "quietRule")
                    shown.push(child.modelData)
            }
            return shown
        }

        // Scrolls the page so the item sits at the top, where the pointer can reach it.
        function scrollTo(page, item) {
            const scroll = findChild(page, "settingsScroll")
            const y = item.mapToItem(scroll.contentItem, 0, 0).y - 8
            scroll.contentY = Math.max(0, Math.min(y, scroll.contentHeight - scroll.height))
            waitForRendering(page)
        }

        function test_quietListAddsAndRemoves() {
            for (const rule of Fixture.settings.quietRules)
                Fixture.settings.removeQuietRule(rule)
            const page = createTemporaryObject(pageComponent, top)
            const field = findChild(page, "quietRuleField")
            const add = findChild(page, "addQuietRule")
            field.forceActiveFocus()
            field.text = "70000"
            verify(!add.enabled, "no port past 65535")
            verify(findChild(page, "quietRuleHint").visible)
            keyClick(Qt.Key_Return)
            compare(field.text, "70000")
            compare(Fixture.settings.quietRules, [])

            field.text = "9222"
            verify(add.enabled)
            verify(!findChild(page, "quietRuleHint").visible)
            keyClick(Qt.Key_Return)
            compare(field.text, "")
            field.text = "code"
            scrollTo(page, add)
            mouseClick(add)
            compare(Fixture.settings.quietRules, ["9222", "code"])
            compare(quietEntries(page), ["9222", "code"])

            const remove = findChild(page, "removeQuietRule")
            compare(remove.Accessible.name, "Remove 9222")
            scrollTo(page, remove)
            mouseClick(remove)
            compare(Fixture.settings.quietRules, ["code"])
            Fixture.settings.removeQuietRule("code")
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
