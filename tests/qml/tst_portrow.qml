import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

Item {
    id: top
    width: 350
    height: 380

    // The rows of the panel's own list, as the list view makes them.
    Component {
        id: rowsComponent
        Column {
            property alias rows: repeater
            Repeater {
                id: repeater
                model: Fixture.controller.ports.rows
                delegate: PortRowView {
                    width: 326
                    backend: Fixture.controller.ports
                }
            }
        }
    }

    SignalSpy {
        id: copySpy
        target: Fixture.controller.ports
        signalName: "copied"
    }

    TestCase {
        name: "PortRow"
        when: windowShown

        // What each row made so far lists; a later row joins the list under the earlier ones.
        property var listed: []

        function init() {
            Fixture.resetLabels()
            Fixture.controller.ports.hoveredRowId = ""
            Fixture.resetWatchedPorts()
            listed = []
            copySpy.clear()
        }

        function cleanup() {
            Fixture.listRows([])
        }

        // A row of the list for the port; `fields` adds to it what the fixture's listRows takes.
        function makeRow(command, pid, port, hoveredRowId, fields) {
            const row = Object.assign({ command: command, pid: pid, port: port, exposedAddress: "" }, fields ?? {})
            listed = listed.concat([row])
            const records = Fixture.listRows(listed)
            const info = records[records.length - 1]
            Fixture.controller.ports.hoveredRowId = hoveredRowId === "self" ? info.id : (hoveredRowId ?? "")
            const view = createTemporaryObject(rowsComponent, top)
            verify(view, "rows created")
            const made = view.rows.itemAt(listed.length - 1)
            verify(made, "row created")
            return made
        }

        function test_background_data() {
            return [
                { tag: "plain", highlighted: false, hovered: false, color: Qt.rgba(1, 1, 1, 0.05) },
                { tag: "hovered", highlighted: false, hovered: true, color: Qt.rgba(194 / 255, 41 / 255, 66 / 255, 0.3) },
                { tag: "highlighted", highlighted: true, hovered: false, color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.5) },
                { tag: "highlight wins over hover", highlighted: true, hovered: true, color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.5) },
            ]
        }

        function test_background(data) {
            const pid = 7000 + Math.floor(Math.random() * 1000)
            if (data.highlighted) {
                Fixture.highlight(pid, 3000)
                tryCompare(Fixture.controller.ports, "highlightedRowKey", pid + "-3000", 2000)
            }
            const row = makeRow("node", pid, 3000, data.hovered ? "self" : "")
            verify(Qt.colorEqual(row.color, data.color), "row colour " + row.color + " for " + data.tag)
        }

        function test_hoverReportsTheRowId() {
            const row = makeRow("node", 4100, 3000)
            const ports = Fixture.controller.ports
            const spy = createTemporaryObject(signalSpyComponent, top,
                                              { target: ports, signalName: "hoveredRowIdChanged" })
            mouseMove(row, 5, 5)
            tryCompare(spy, "count", 1)
            compare(ports.hoveredRowId, row.model.id)
            mouseMove(top, 5, 370)
            tryCompare(spy, "count", 2)
            compare(ports.hoveredRowId, "")
        }

        Component {
            id: signalSpyComponent
            SignalSpy {}
        }

        function test_labelReplacesCommand() {
            let row = makeRow("node", 4200, 3000)
            compare(findChild(row, "title").text, "node")
            verify(!findChild(row, "tag").visible)
            Fixture.setLabel("node", 3000, "web app")
            compare(findChild(row, "title").text, "web app")
            verify(findChild(row, "tag").visible)
            compare(findChild(row, "pidText").text, "PID: 4200")
        }

        function test_tagHoverShowsCustomLabel() {
            Fixture.setLabel("node", 3000, "web app")
            const row = makeRow("node", 4300, 3000)
            const tag = findChild(row, "tag")
            verify(findChild(row, "pidText").visible)
            verify(!findChild(row, "customLabelText").visible)
            mouseMove(tag, tag.width / 2, tag.height / 2)
            tryVerify(() => findChild(row, "customLabelText").visible, 1000, "custom label shown on hover")
            verify(!findChild(row, "pidText").visible)
            mouseMove(top, 5, 370)
            tryVerify(() => findChild(row, "pidText").visible, 1000, "pid back after hover")
        }

        function test_copyTexts() {
            Fixture.setLabel("node", 3000, "web app")
            const row = makeRow("node", 4400, 3000)
            mouseClick(findChild(row, "portText"))
            mouseClick(findChild(row, "pidText"))
            compare(copySpy.count, 2)
            compare(copySpy.signalArguments[0][0], "3000")
            compare(copySpy.signalArguments[1][0], "4400")
        }

        function test_moreOptionsMenu() {
            const row = makeRow("node", 4600, 3000)
            const editor = Fixture.controller.labelEditor
            const editSpy = createTemporaryObject(signalSpyComponent, top, { target: editor, signalName: "openChanged" })
            mouseClick(findChild(row, "moreButton"))
            const edit = findChild(row, "editLabelItem")
            verify(edit, "menu item exists")
            tryVerify(() => edit.visible && edit.width > 0, 1000, "menu shown")
            compare(edit.text, "Edit Label")
            compare(findChild(row, "openFolderItem").text, "Open Folder")
            mouseClick(edit)
            compare(editSpy.count, 1)
            verify(editor.open, "label editor open")
            editor.close()
        }

        // Workers sharing the port's socket add the entry that stops them all; a socket of its own does not.
        function test_stopAllEntry_data() {
            return [
                { tag: "own socket", holders: 1, text: "" },
                { tag: "three workers", holders: 3, text: "Stop All 3 Processes" },
            ]
        }

        function test_stopAllEntry(data) {
            // The workers the port's own socket is shared with, listed before it.
            for (let worker = 1; worker < data.holders; ++worker)
                listed = listed.concat([{ command: "gunicorn", pid: 4700 + worker, port: 8000, socketInode: 77 }])
            const row = makeRow("gunicorn", 4700, 8000, "", { socketInode: data.holders > 1 ? 77 : 0 })
            mouseClick(findChild(row, "moreButton"))
            const edit = findChild(row, "editLabelItem")
            tryVerify(() => edit.visible && edit.width > 0, 1000, "menu shown")
            const stopAll = findChild(row, "stopAllItem")
            compare(stopAll ? stopAll.text : "", data.text)
            if (stopAll) {
                mouseClick(stopAll)
                const card = Fixture.controller.killConfirmation
                verify(card.open, "kill confirmation open")
                compare(card.port.pid, 4700)
                card.close()
            }
        }

        // What holds the port follows the pid (a named container takes the pid's place), and the menu stops it.
        function test_holderLine_data() {
            return [
                { tag: "named container", pid: 30211, container: "shop-db · postgres:16", pidText: "", aside: "",
                  entry: "Stop Container", tip: "Stop container",
                  fields: { ownerKind: "container", ownerName: "shop-db", ownerImage: "postgres:16",
                             containerId: "3f9c2a7d41e8" } },
                { tag: "container the engine did not name", pid: 30211, container: "", pidText: "PID: 30211",
                  aside: "· container", entry: "", tip: "Kill process", fields: { ownerKind: "container" } },
                { tag: "service", pid: 1207, container: "", pidText: "PID: 1207", aside: "· caddy.service",
                  entry: "Stop Service", tip: "Stop service",
                  fields: { ownerKind: "service", ownerName: "caddy.service", details: { projectName: "site" } } },
                { tag: "another user's", pid: 1544, container: "", pidText: "PID: 1544", aside: "· user mysql",
                  entry: "", tip: "Kill process", fields: { user: "mysql" } },
                { tag: "pid hidden", pid: 0, container: "", pidText: "", aside: "· user root", entry: "",
                  tip: "Kill process", fields: { user: "root" } },
            ]
        }

        function test_holderLine(data) {
            const row = makeRow("docker-pr", data.pid, 5433, "", data.fields)
            const container = findChild(row, "containerText")
            compare(container.visible ? container.text : "", data.container)
            const pid = findChild(row, "pidText")
            compare(pid.visible ? pid.text : "", data.pidText)
            compare(findChild(row, "pidHiddenText").visible, data.pid === 0)
            compare(findChild(row, "projectText").text, data.aside)
            compare(findChild(row, "stopButton").tip, data.tip)

            mouseClick(findChild(row, "moreButton"))
            const edit = findChild(row, "editLabelItem")
            tryVerify(() => edit.visible && edit.width > 0, 1000, "menu shown")
            const entry = findChild(row, "stopOwnerItem")
            compare(entry ? entry.text : "", data.entry)
            keyClick(Qt.Key_Escape)
        }

        // An owner's lookup ends after its row is shown: the row follows.
        function test_ownerComesInLater() {
            const row = makeRow("docker-pr", 30211, 5433)
            compare(findChild(row, "pidText").text, "PID: 30211")
            compare(findChild(row, "stopButton").tip, "Kill process")
            listed = [Object.assign({}, listed[0], { ownerKind: "container", ownerName: "shop-db",
                                                     containerId: "3f9c2a7d41e8" })]
            Fixture.listRows(listed)
            compare(findChild(row, "containerText").text, "shop-db")
            verify(!findChild(row, "pidText").visible)
            compare(findChild(row, "stopButton").tip, "Stop container")
            compare(row.Accessible.description, "container shop-db")
        }

        function test_projectAfterThePid_data() {
            return [
                { tag: "a project", project: "my-app", shown: "· my-app" },
                { tag: "none", project: "", shown: "" },
                { tag: "details not read yet", project: undefined, shown: "" },
            ]
        }

        function test_projectAfterThePid(data) {
            const row = makeRow("node", 41230, 3000, "",
                                data.project === undefined ? {} : { details: { projectName: data.project } })
            compare(findChild(row, "pidText").text, "PID: 41230")
            compare(findChild(row, "projectText").text, data.shown)
            // The project never pushes the port and the buttons out of the row.
            const port = findChild(row, "portText")
            verify(port.mapToItem(row, port.width, 0).x <= row.width, "port inside the row")
        }

        function test_longProjectIsCutShort() {
            const row = makeRow("node", 41230, 3000, "", { details: { projectName: "a-".repeat(80) + "end" } })
            const project = findChild(row, "projectText")
            verify(project.truncated, "elided")
            const more = findChild(row, "moreButton")
            verify(project.mapToItem(row, project.width, 0).x <= findChild(row, "portText").mapToItem(row, 0, 0).x,
                   "project ends before the port")
            verify(more.mapToItem(row, more.width, 0).x <= row.width, "menu button inside the row")
        }

        function test_commandTip_data() {
            return [
                { tag: "full command", fields: { details: { commandLine: "node server.js --port 3000" } },
                  tip: "node server.js --port 3000" },
                { tag: "unreadable", fields: { details: { commandLine: "" } },
                  tip: "Full command unreadable (another user's process)" },
                { tag: "not read yet", fields: {}, tip: "" },
            ]
        }

        function test_commandTip(data) {
            const row = makeRow("node", 4700, 3000, "", data.fields)
            const title = findChild(row, "title")
            const tip = findChild(row, "commandTip")
            compare(tip.text, data.tip)
            mouseMove(title, 5, 5)
            if (data.tip !== "")
                tryVerify(() => tip.visible, 2000, "tooltip shown")
            else
                verify(!tip.visible, "no tooltip")
            mouseMove(top, 5, 370)
        }

        function test_exposureBadge_data() {
            return [
                { tag: "all interfaces", address: "*:3000", shown: true },
                { tag: "loopback only", address: "", shown: false },
            ]
        }

        function test_exposureBadge(data) {
            const row = makeRow("node", 4800, 3000, "", { exposedAddress: data.address })
            const badge = findChild(row, "exposureBadge")
            compare(badge.visible, data.shown)
            compare(findChild(row, "exposureTip").text, "Reachable from other machines (" + data.address + ")")
            compare(row.Accessible.description, data.shown ? "reachable from other machines" : "")
        }

        function test_watchBadge_data() {
            return [
                { tag: "watched", watched: true, exposed: "", description: "watched" },
                { tag: "watched, reachable", watched: true, exposed: "*:3000",
                  description: "reachable from other machines, watched" },
                { tag: "not watched", watched: false, exposed: "", description: "" },
            ]
        }

        function test_watchBadge(data) {
            if (data.watched)
                Fixture.controller.ports.toggleWatch(3000)
            const row = makeRow("node", 4810, 3000, "", { exposedAddress: data.exposed })
            const badge = findChild(row, "watchBadge")
            compare(badge.visible, data.watched)
            compare(badge.Accessible.name, "Watched")
            compare(findChild(row, "watchTip").text, "Watching: you are told when this port closes")
            compare(row.Accessible.description, data.description)
            // By number: another port of the same process is not watched.
            const other = makeRow("node", 4810, 3001)
            verify(!findChild(other, "watchBadge").visible, "another number unwatched")
        }

        function test_browserEntries() {
            const row = makeRow("node", 4900, 3000)
            const before = Fixture.openedUrls().length
            mouseClick(findChild(row, "moreButton"))
            const open = findChild(row, "openInBrowserItem")
            tryVerify(() => open.visible && open.width > 0, 1000, "menu shown")
            compare(open.text, "Open in Browser")
            mouseClick(open)
            compare(Fixture.openedUrls().slice(before), ["http://localhost:3000/"])

            mouseClick(findChild(row, "moreButton"))
            const copy = findChild(row, "copyUrlItem")
            tryVerify(() => copy.visible && copy.width > 0, 1000, "menu shown again")
            compare(copy.text, "Copy URL")
            mouseClick(copy)
            compare(copySpy.count, 1)
            compare(copySpy.signalArguments[0][0], "http://localhost:3000/")
        }

        function test_bigPortPlain() {
            const row = makeRow("java", 4500, 51234)
            compare(findChild(row, "portText").text, ":51234")
        }
    }
}
