import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

Item {
    id: top
    width: 326
    height: 356

    Component {
        id: pageComponent
        KillHistoryView {
            anchors.fill: parent
            controller: Fixture.controller
        }
    }

    Component {
        id: clearComponent
        ClearHistoryConfirmationOverlay {
            anchors.fill: parent
            backend: Fixture.controller.clearHistory
        }
    }

    TestCase {
        name: "KillHistory"
        when: windowShown

        function init() {
            Fixture.history.clear()
            Fixture.controller.page = PanelController.Page.KillHistory
        }

        function test_emptyStoreShowsEmptyState() {
            const page = createTemporaryObject(pageComponent, top)
            verify(findChild(page, "historyEmptyState").visible)
            verify(!findChild(page, "historyListSection").visible)
            verify(!findChild(page, "trashButton").visible)
        }

        function test_searchWithoutMatchIsAnEmptyList() {
            Fixture.addHistory("node", 1808, 3000)
            Fixture.addHistory("nginx", 100, 8080)
            const page = createTemporaryObject(pageComponent, top)
            const list = findChild(page, "historyList")
            compare(page.filtered.count, 2)
            tryCompare(list, "count", 2)
            page.searchText = "80"
            compare(list.count, 2)
            page.searchText = "NGINX"
            compare(list.count, 1)
            page.searchText = "zzz"
            compare(list.count, 0)
            verify(findChild(page, "historyListSection").visible)
            verify(!findChild(page, "historyEmptyState").visible)
            mouseClick(findChild(page, "clearSearchButton"))
            compare(page.searchText, "")
            compare(list.count, 2)
        }

        function test_clearAllTwiceClearsOnce() {
            Fixture.addHistory("node", 1808, 3000)
            const clearsBefore = Fixture.historyClears()
            const backend = Fixture.controller.clearHistory
            const page = createTemporaryObject(pageComponent, top)
            const trash = findChild(page, "trashButton")
            verify(trash.visible)
            mouseClick(trash)
            verify(backend.open)
            const overlay = createTemporaryObject(clearComponent, top)
            const clearAll = findChild(overlay, "clearAllButton")
            mouseClick(clearAll)
            mouseClick(clearAll)
            backend.confirm()
            compare(Fixture.historyClears(), clearsBefore + 1)
            verify(!findChild(overlay, "cancelButton").visible)
            verify(!clearAll.visible)
            verify(findChild(overlay, "successText").visible)
            // The page under the card shows the empty state and the trash button goes at once.
            verify(findChild(page, "historyEmptyState").visible)
            verify(!trash.visible)
            tryCompare(backend, "open", false, 4000)
            compare(Fixture.historyClears(), clearsBefore + 1)
        }
    }
}
