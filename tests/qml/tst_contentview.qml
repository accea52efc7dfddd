import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

// The whole panel: what a page over the column lets through.
Item {
    id: top
    width: 350
    height: 380

    Component {
        id: panelComponent
        ContentView {
            controller: Fixture.controller
        }
    }

    TestCase {
        name: "ContentView"
        when: windowShown

        function cleanup() {
            Fixture.controller.page = PanelController.Page.Ports
            Fixture.controller.ports.hoveredRowId = ""
            Fixture.setPorts(Fixture.idleScanner, [])
        }

        function visibleStopButton(item) {
            if (item.objectName === "stopButton" && item.visible)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = visibleStopButton(item.children[i])
                if (found)
                    return found
            }
            return null
        }

        // With nothing in the history the page is mostly empty; under it lie the port rows and their buttons.
        function test_emptyHistoryPageTakesEveryClick() {
            Fixture.history.clear()
            Fixture.setPorts(Fixture.idleScanner, [Fixture.makePort("node", 999999, 3000)])
            const panel = createTemporaryObject(panelComponent, top)
            let stop = null
            tryVerify(() => (stop = visibleStopButton(panel)) !== null, 2000, "a row's stop button")
            const centre = stop.mapToItem(panel, stop.width / 2, stop.height / 2)

            Fixture.controller.page = PanelController.Page.KillHistory
            tryVerify(() => findChild(panel, "historyEmptyState") && findChild(panel, "historyEmptyState").visible,
                      2000, "the empty history page")
            mouseMove(panel, centre.x, centre.y)
            mouseClick(panel, centre.x, centre.y)
            wait(100)
            verify(!Fixture.controller.killConfirmation.open)
            compare(Fixture.controller.ports.hoveredRowId, "")
            // Nor does the keyboard reach the rows beneath.
            verify(!stop.enabled)
        }
    }
}
