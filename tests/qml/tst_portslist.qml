import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

Item {
    id: top
    width: 350
    height: 380

    Component {
        id: listComponent
        PortsListView {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "PortsList"
        when: windowShown

        function shown(list) {
            return ["portList", "scanningIndicator", "emptyText"].filter(name => findChild(list, name).visible)
        }

        function test_states_data() {
            return [
                { tag: "scanning, nothing yet", scanning: true, ports: 0, shown: ["scanningIndicator"] },
                { tag: "scanning with ports listed", scanning: true, ports: 2, shown: ["portList"] },
                { tag: "scanned, nothing listens", scanning: false, ports: 0, shown: ["emptyText"] },
                { tag: "scanned, ports", scanning: false, ports: 3, shown: ["portList"] },
            ]
        }

        function test_states(data) {
            const scanner = data.scanning ? Fixture.scanningScanner : Fixture.idleScanner
            compare(scanner.isScanning || !scanner.hasListed, data.scanning)
            const ports = []
            for (let i = 0; i < data.ports; ++i)
                ports.push(Fixture.makePort("node", 5000 + i, 3000 + i))
            Fixture.setPorts(scanner, ports)
            const list = createTemporaryObject(listComponent, top,
                                               { backend: data.scanning ? Fixture.scanningPorts : Fixture.controller.ports })
            compare(shown(list), data.shown)
            if (data.shown[0] === "emptyText")
                compare(findChild(list, "emptyText").text, "No active ports found.")
            Fixture.setPorts(scanner, [])
        }

        // What a screen reader can reach in the list: every list item under it, shown or not.
        function accessibleRows(list) {
            return Fixture.accessibleNames(findChild(list, "portList"), Accessible.ListItem)
        }

        function rowName(port) {
            return port.command + ", port " + port.port + ", pid " + port.pid
        }

        // A row that leaves the list leaves its accessible children too, while the others stay: hidden by the
        // filter, gone with its process, or both; and a row the filter lets back is there once.
        function test_accessibleRowsFollowTheList_data() {
            return [
                { tag: "the filter hides one", filter: "node", scan: [0, 1, 2], shown: [0, 1] },
                { tag: "its process ended", filter: "", scan: [0, 2], shown: [0, 2] },
                { tag: "the first one ended", filter: "", scan: [1, 2], shown: [1, 2] },
                { tag: "ended while filtered", filter: "node", scan: [1, 2], shown: [1] },
                { tag: "the filter closes again", filter: "ruby", close: true, scan: [0, 1, 2], shown: [0, 1, 2] },
                { tag: "back after it ended", filter: "", scan: [0, 2], rescan: [0, 1, 2], shown: [0, 1, 2] },
            ]
        }

        function test_accessibleRowsFollowTheList(data) {
            const ports = [Fixture.makePort("node", 4101, 5101), Fixture.makePort("node", 4102, 5102),
                           Fixture.makePort("ruby", 4103, 5103)]
            const names = ports.map(port => rowName(port))
            Fixture.setPorts(Fixture.idleScanner, ports)
            const list = createTemporaryObject(listComponent, top, { backend: Fixture.controller.ports })
            tryVerify(() => String(accessibleRows(list)) === String(names), 5000,
                      "every row reachable at first: " + accessibleRows(list))
            list.takeFocus()

            if (data.filter !== "")
                list.openFilter(data.filter)
            Fixture.setPorts(Fixture.idleScanner, data.scan.map(i => ports[i]))
            if (data.rescan)
                Fixture.setPorts(Fixture.idleScanner, data.rescan.map(i => ports[i]))
            if (data.close)
                list.closeFilter()

            const expected = data.shown.map(i => names[i])
            const view = findChild(list, "portList")
            compare(view.count, expected.length)
            // Once the view has laid its rows out, a screen reader finds those and no more, and soon in the
            // order they show.
            view.forceLayout()
            compare(accessibleRows(list).sort(), expected.slice().sort())
            tryVerify(() => String(accessibleRows(list)) === String(expected), 2000,
                      "rows in the list's order: " + accessibleRows(list))
            Fixture.setPorts(Fixture.idleScanner, [])
        }

        function test_thousandPortsBuildLazily() {
            const ports = []
            for (let i = 0; i < 1000; ++i)
                ports.push(Fixture.makePort("node", 10000 + i, 20000 + i))
            Fixture.setPorts(Fixture.idleScanner, ports)
            const list = createTemporaryObject(listComponent, top, { backend: Fixture.controller.ports })
            const view = findChild(list, "portList")
            compare(view.count, 1000)
            // Only the rows in sight (and a few spare) exist.
            verify(view.contentItem.children.length < 30, "rows built: " + view.contentItem.children.length)
            Fixture.setPorts(Fixture.idleScanner, [])
        }
    }
}
