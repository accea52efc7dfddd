import QtQuick
import QtTest
import Kestrum.Ui

Item {
    id: top
    width: 350
    height: 380

    Component {
        id: loaderComponent
        LoaderView {
            anchors.fill: parent
        }
    }

    Component {
        id: coveredComponent
        Item {
            property alias under: under
            property alias cover: cover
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
            InitialLoaderView {
                id: cover
                anchors.fill: parent
                message: "Finding Ports"
            }
        }
    }

    TestCase {
        name: "Loader"
        when: windowShown

        // The triangle's pixels, row by row, found as those that change when it is hidden. grabImage crops
        // by the item's own position, so the whole view (at the window's origin) is grabbed.
        function trianglePixels(loader) {
            const triangle = findChild(loader, "loaderTriangle")
            const origin = triangle.mapToItem(loader, 0, 0)
            const shown = grabImage(loader)
            triangle.visible = false
            waitForRendering(loader)
            const hidden = grabImage(loader)
            triangle.visible = true
            const painted = []
            for (let y = 0; y < triangle.height; ++y) {
                const row = []
                for (let x = 0; x < triangle.width; ++x) {
                    const a = shown.pixel(origin.x + x, origin.y + y)
                    const b = hidden.pixel(origin.x + x, origin.y + y)
                    if (Math.abs(a.r - b.r) + Math.abs(a.g - b.g) + Math.abs(a.b - b.b) > 0.15)
                        row.push(x)
                }
                painted.push(row)
            }
            return painted
        }

        function test_triangleApexOnTopBaseOnBottom() {
            const loader = createTemporaryObject(loaderComponent, top)
            findChild(loader, "loaderPulse").running = false
            loader.phase = 0
            waitForRendering(loader)
            const rows = trianglePixels(loader)

            const apex = rows.findIndex(row => row.length > 0)
            verify(apex >= 0 && apex <= 1, "first painted row: " + apex)
            const tip = rows[apex]
            fuzzyCompare((tip[0] + tip[tip.length - 1]) / 2, 18.5, 1.5)
            verify(tip.length <= 6, "apex width: " + tip.length)

            const base = rows[rows.length - 1]
            verify(base.length > 0, "nothing painted on the bottom row")
            verify(base[0] <= 1 && base[base.length - 1] >= 36, "base spans " + base[0] + ".." + base[base.length - 1])
        }

        function test_messageShown_data() {
            return [
                { tag: "loader", component: loaderComponent, message: "Scanning ports..." },
                { tag: "initial loader", component: coveredComponent, message: "Making a List" },
            ]
        }

        function test_messageShown(data) {
            const view = createTemporaryObject(data.component, top)
            const loader = view.cover ?? view
            loader.message = data.message
            const text = findChild(view, "loaderMessage")
            compare(text.text, data.message)
            verify(text.visible)
        }

        function test_initialLoaderIsOpaqueAndTakesThePointer() {
            const view = createTemporaryObject(coveredComponent, top)
            waitForRendering(view)
            const image = grabImage(view)
            for (const [x, y] of [[0, 0], [image.width - 1, image.height - 1]])
                verify(Qt.colorEqual(image.pixel(x, y), "black"), "pixel " + x + "," + y + ": " + image.pixel(x, y))

            mouseMove(view, 20, 20)
            mouseClick(view, 20, 20, Qt.LeftButton)
            mouseClick(view, 40, 300, Qt.RightButton)
            mouseWheel(view, 175, 190, 0, -120)
            compare(view.presses, 0)
            compare(view.wheels, 0)
            verify(!view.under.containsMouse)
        }

        function test_animationRunsOnlyWhileVisible_data() {
            return [
                { tag: "view hidden", hideParent: false },
                { tag: "parent hidden", hideParent: true },
            ]
        }

        function test_animationRunsOnlyWhileVisible(data) {
            const view = createTemporaryObject(coveredComponent, top)
            const animation = findChild(view, "loaderPulse")
            const triangle = findChild(view, "loaderTriangle")
            verify(animation.running)
            const start = triangle.scale
            tryVerify(() => triangle.scale !== start, 1000, "the triangle does not breathe")

            if (data.hideParent)
                view.visible = false
            else
                view.cover.visible = false
            verify(!animation.running)
            const stopped = triangle.scale
            wait(100)
            compare(triangle.scale, stopped)

            view.visible = true
            view.cover.visible = true
            verify(animation.running)
        }
    }
}
