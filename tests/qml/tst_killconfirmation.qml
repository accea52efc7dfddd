import QtQuick
import QtTest
import Kestrum.Ui
import KestrumTest

Item {
    id: top
    width: 350
    height: 380

    Component {
        id: overlayComponent
        KillConfirmationOverlay {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: confirmSpy
        signalName: "confirm"
    }
    SignalSpy {
        id: cancelSpy
        signalName: "cancel"
    }

    TestCase {
        name: "KillConfirmation"
        when: windowShown

        function makeOverlay(pid) {
            const overlay = createTemporaryObject(overlayComponent, top, {
                scanner: Fixture.idleScanner,
                port: Fixture.makePort("node", pid, 3000)
            })
            confirmSpy.clear()
            cancelSpy.clear()
            confirmSpy.target = overlay
            cancelSpy.target = overlay
            return overlay
        }

        function test_showsCommandEvenWithLabel() {
            Fixture.setLabel("node", 3000, "web app")
            const overlay = makeOverlay(999999)
            compare(findChild(overlay, "commandText").text, "node")
            Fixture.resetLabels()
        }

        function test_cancelStopsNothing() {
            const overlay = makeOverlay(999999)
            mouseClick(findChild(overlay, "cancelButton"))
            compare(cancelSpy.count, 1)
            compare(confirmSpy.count, 0)
            verify(!overlay.isSubmitting)
        }

        function test_doubleConfirmKillsOnce() {
            const pid = Fixture.startChild()
            verify(pid > 0)
            const kills = Fixture.killsFinished
            const overlay = makeOverlay(pid)
            const confirm = findChild(overlay, "confirmButton")
            mouseClick(confirm)
            mouseClick(confirm)
            overlay.confirmKill()
            verify(overlay.showSuccess)
            compare(findChild(overlay, "successText").text, "Process node is Killed")
            verify(!findChild(overlay, "confirmButton").enabled)
            verify(!findChild(overlay, "cancelButton").enabled)
            tryCompare(Fixture, "killsFinished", kills + 1, 5000)
            tryVerify(() => !Fixture.childRunning(), 5000, "child stopped")
            // The card closes about 2 s after the confirmation, once.
            confirmSpy.wait(4000)
            compare(confirmSpy.count, 1)
            wait(1500)
            compare(Fixture.killsFinished, kills + 1)
            compare(confirmSpy.count, 1)
        }
    }
}
