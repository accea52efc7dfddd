import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

Item {
    id: top
    width: 350
    height: 380

    Component {
        id: coveredComponent
        Item {
            property alias under: under
            property alias page: page
            property int presses
            property int wheels
            anchors.fill: parent
            MouseArea {
                id: under
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
                onPressed: parent.presses += 1
                onWheel: parent.wheels += 1
            }
            TrackingInfoView {
                id: page
                anchors.fill: parent
                controller: Fixture.controller
            }
        }
    }

    TestCase {
        name: "TrackingInfo"
        when: windowShown

        function init() {
            Fixture.controller.page = PanelController.Page.TrackingInfo
        }

        function cleanup() {
            Fixture.controller.page = PanelController.Page.Ports
        }

        // The page laid out, as the user first sees it.
        function createPage() {
            const view = createTemporaryObject(coveredComponent, top)
            waitForRendering(view)
            return view
        }

        // The visible texts of that name, top to bottom as the user reads them.
        function textsNamed(root, name) {
            const found = []
            const walk = item => {
                if (item.objectName === name && item.visible)
                    found.push(item)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(root)
            return found.sort((a, b) => a.mapToItem(root, 0, 0).y - b.mapToItem(root, 0, 0).y)
        }

        // What each text shows, in the order of the page's own lists.
        function test_textsInReadingOrder_data() {
            const items = page => {
                const all = []
                for (const section of page.sections)
                    for (const item of section.items)
                        all.push(item)
                return all
            }
            return [
                { tag: "item names", objectName: "trackingItemName", italic: false,
                  expected: page => items(page).map(item => item.name) },
                { tag: "purposes", objectName: "trackingItemPurpose", italic: true,
                  expected: page => items(page).map(item => "Purpose: " + item.purpose) },
                { tag: "privacy lines", objectName: "privacyItemText", italic: false,
                  expected: page => Array.from(page.notTracked) },
            ]
        }

        function test_textsInReadingOrder(data) {
            const view = createPage()
            const texts = textsNamed(view.page, data.objectName)
            const expected = data.expected(view.page)
            verify(expected.length > 0, "the page lists its " + data.tag)
            compare(texts.map(text => text.text), expected)
            for (const text of texts)
                compare(text.font.italic, data.italic, text.text)
        }

        function test_keysScrollToTheLastPrivacyLine() {
            const view = createPage()
            const scroll = findChild(view.page, "trackingScroll")
            verify(scroll.contentHeight > scroll.height, "content " + scroll.contentHeight + " in " + scroll.height)
            verify(scroll.activeFocus)
            const lines = textsNamed(view.page, "privacyItemText")
            const last = lines[lines.length - 1]
            const shown = () => {
                const y = last.mapToItem(scroll, 0, 0).y
                return y >= 0 && y + last.height <= scroll.height
            }
            verify(!shown())

            keyClick(Qt.Key_End)
            verify(scroll.atYEnd)
            verify(shown())
            keyClick(Qt.Key_Down)
            verify(scroll.atYEnd)

            keyClick(Qt.Key_Home)
            verify(scroll.atYBeginning)
            keyClick(Qt.Key_Up)
            verify(scroll.atYBeginning)
            keyClick(Qt.Key_Down)
            const line = scroll.contentY
            verify(line > 0)
            keyClick(Qt.Key_PageDown)
            verify(scroll.contentY > line + scroll.height / 2, "page down reached " + scroll.contentY)
            keyClick(Qt.Key_PageUp)
            compare(scroll.contentY, line)
        }

        function test_pageTakesThePointer() {
            const view = createPage()
            const card = findChild(view.page, "trackingCard")
            verify(card.x > 2 && card.y > 2)
            // Beside the card, over its backdrop; then on the card's text.
            mouseMove(view, 2, 2)
            mouseClick(view, 2, 2, Qt.LeftButton)
            mouseClick(view, top.width - 2, top.height - 2, Qt.RightButton)
            mouseClick(view, 175, 200, Qt.LeftButton)
            mouseWheel(view, 2, 2, 0, -120)
            compare(view.presses, 0)
            compare(view.wheels, 0)
            verify(!view.under.containsMouse)
        }
    }
}
