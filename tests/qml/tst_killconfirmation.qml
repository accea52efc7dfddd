import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

Item {
    id: top
    width: 350
    height: 380

    readonly property KillConfirmationBackend backend: Fixture.controller.killConfirmation
    // The card binds to the controller itself, as the panel does.

    Component {
        id: overlayComponent
        KillConfirmationOverlay {
            anchors.fill: parent
            backend: Fixture.controller.killConfirmation
        }
    }

    SignalSpy {
        id: finishedSpy
        target: top.backend
        signalName: "finished"
    }

    TestCase {
        name: "KillConfirmation"
        when: windowShown

        function makeOverlay(pid) {
            top.backend.request(Fixture.makePort("node", pid, 3000))
            finishedSpy.clear()
            return createTemporaryObject(overlayComponent, top)
        }

        function cleanup() {
            top.backend.close()
        }

        function test_showsCommandEvenWithLabel() {
            Fixture.setLabel("node", 3000, "web app")
            const overlay = makeOverlay(999999)
            compare(findChild(overlay, "commandText").text, "node")
            Fixture.resetLabels()
        }

        // Another user's listener: the card says whose it is and offers the command that would stop it in
        // place of Confirm; copying it stops nothing and leaves the card open.
        function test_anotherUsersListenerOffersTheCommand_data() {
            return [
                { tag: "pid shown", pid: 1544, title: "mysqld", command: "sudo kill 1544" },
                { tag: "pid hidden", pid: 0, title: "(hidden)",
                  command: "sudo kill $(sudo lsof -t -iTCP:3306 -sTCP:LISTEN)" },
            ]
        }

        function test_anotherUsersListenerOffersTheCommand(data) {
            const kills = Fixture.killsFinished
            top.backend.request(Fixture.makeForeignPort(data.pid > 0 ? "mysqld" : "", data.pid, 3306, "mysql"))
            const overlay = createTemporaryObject(overlayComponent, top)
            compare(findChild(overlay, "commandText").text, data.title)
            const belongs = findChild(overlay, "belongsToText")
            verify(belongs.visible)
            compare(belongs.text, "It belongs to mysql. Kestrum cannot stop it; this command can:")
            compare(findChild(overlay, "copyCommandText").text, data.command)
            verify(!findChild(overlay, "confirmButton"), "no Confirm")
            mouseClick(findChild(overlay, "copyCommandButton"))
            compare(Fixture.controller.copyNotice.message, "Copied: " + data.command)
            verify(top.backend.open)
            wait(100)
            compare(Fixture.killsFinished, kills)
        }

        function test_cancelStopsNothing() {
            const kills = Fixture.killsFinished
            const overlay = makeOverlay(999999)
            mouseClick(findChild(overlay, "cancelButton"))
            verify(!top.backend.open)
            verify(!top.backend.busy)
            wait(100)
            compare(Fixture.killsFinished, kills)
            compare(finishedSpy.count, 0)
        }

        function test_doubleConfirmKillsOnce() {
            const pid = Fixture.startChild()
            verify(pid > 0)
            const kills = Fixture.killsFinished
            const overlay = makeOverlay(pid)
            const confirm = findChild(overlay, "confirmButton")
            mouseClick(confirm)
            mouseClick(confirm)
            top.backend.confirm()
            tryVerify(() => top.backend.succeeded, 5000, "succeeded once the process ended")
            compare(findChild(overlay, "successText").text, "Process node is Killed")
            verify(findChild(overlay, "successText").visible)
            verify(!findChild(overlay, "confirmButton").visible)
            verify(!findChild(overlay, "cancelButton").visible)
            tryCompare(Fixture, "killsFinished", kills + 1, 5000)
            tryVerify(() => !Fixture.childRunning(), 5000, "child stopped")
            // The card closes about 2 s after the confirmation, once.
            finishedSpy.wait(4000)
            compare(finishedSpy.count, 1)
            verify(!top.backend.open)
            wait(1500)
            compare(Fixture.killsFinished, kills + 1)
            compare(finishedSpy.count, 1)
        }
    }
}
