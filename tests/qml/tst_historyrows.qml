import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

// The history list as a screen reader reaches it: the rows the search leaves, and no others.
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

    TestCase {
        name: "KillHistoryRows"
        when: windowShown

        function init() {
            Fixture.history.clear()
            Fixture.controller.page = PanelController.Page.KillHistory
        }

        function test_searchLeavesOnlyItsRows_data() {
            return [
                { tag: "the search hides one", before: "", search: "node",
                  shown: ["node, port 3001, pid 1809", "node, port 3000, pid 1808"] },
                { tag: "a narrower search", before: "node", search: "3001", shown: ["node, port 3001, pid 1809"] },
                { tag: "another search", before: "node", search: "NGINX", shown: ["nginx, port 8080, pid 100"] },
                { tag: "the search is cleared", before: "NGINX", search: "",
                  shown: ["nginx, port 8080, pid 100", "node, port 3001, pid 1809", "node, port 3000, pid 1808"] },
            ]
        }

        function test_searchLeavesOnlyItsRows(data) {
            Fixture.addHistory("node", 1808, 3000)
            Fixture.addHistory("node", 1809, 3001)
            Fixture.addHistory("nginx", 100, 8080)
            const page = createTemporaryObject(pageComponent, top)
            const list = findChild(page, "historyList")
            tryCompare(list, "count", 3)
            page.searchText = data.before
            list.forceLayout()
            page.searchText = data.search
            compare(list.count, data.shown.length)
            list.forceLayout()
            compare(Fixture.accessibleNames(list, Accessible.ListItem), data.shown)
        }
    }
}
