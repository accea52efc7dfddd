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
            compare(scanner.isScanning, data.scanning)
            const ports = []
            for (let i = 0; i < data.ports; ++i)
                ports.push(Fixture.makePort("node", 5000 + i, 3000 + i))
            Fixture.setPorts(scanner, ports)
            const list = createTemporaryObject(listComponent, top, { scanner: scanner, labels: Fixture.labels })
            compare(shown(list), data.shown)
            if (data.shown[0] === "emptyText")
                compare(findChild(list, "emptyText").text, "No active ports found.")
            Fixture.setPorts(scanner, [])
        }

        function test_thousandPortsBuildLazily() {
            const ports = []
            for (let i = 0; i < 1000; ++i)
                ports.push(Fixture.makePort("node", 10000 + i, 20000 + i))
            Fixture.setPorts(Fixture.idleScanner, ports)
            const list = createTemporaryObject(listComponent, top, { scanner: Fixture.idleScanner, labels: Fixture.labels })
            const view = findChild(list, "portList")
            compare(view.count, 1000)
            // Only the rows in sight (and a few spare) exist.
            verify(view.contentItem.children.length < 30, "rows built: " + view.contentItem.children.length)
            Fixture.setPorts(Fixture.idleScanner, [])
        }
    }
}
