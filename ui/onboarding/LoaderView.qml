pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Kestrum.Ui

// A breathing triangle with a glow, above a status line, while something is on its way.
Item {
    id: root

    property string message

    // 0 at rest, 1 at the peak of a breath; the three looks follow it together.
    property real phase: 0
    readonly property real triangleScale: 1 + 0.25 * phase
    readonly property real triangleOpacity: 0.6 + 0.4 * phase
    readonly property real glowStrength: 0.4 + 0.6 * phase

    readonly property color topColor: Qt.rgba(0.8, 0.2, 0.35, 1)
    readonly property color bottomColor: Qt.rgba(0.9, 0.3, 0.45, 1)

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    SequentialAnimation {
        objectName: "loaderPulse"
        // A hidden view keeps nothing ticking.
        running: root.visible
        loops: Animation.Infinite

        NumberAnimation {
            target: root
            property: "phase"
            from: 0
            to: 1
            duration: 1400
            easing.type: Easing.InOutSine
        }
        NumberAnimation {
            target: root
            property: "phase"
            from: 1
            to: 0
            duration: 1400
            easing.type: Easing.InOutSine
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.black(0.35)
    }

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 12

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 38
            height: 34

            // The software scene graph has no blur, so the halo is a blurred shadow painted once and scaled
            // with the triangle.
            Canvas {
                id: glow
                objectName: "loaderGlow"

                readonly property int margin: 30

                anchors.centerIn: parent
                width: parent.width + 2 * margin
                height: parent.height + 2 * margin
                scale: root.triangleScale
                opacity: root.glowStrength

                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    // Only the shadow lands on the canvas: the shape itself is drawn far off to the left.
                    const away = 1000
                    ctx.shadowColor = root.bottomColor
                    ctx.shadowBlur = 15
                    ctx.shadowOffsetX = away
                    ctx.fillStyle = root.bottomColor
                    ctx.beginPath()
                    const m = glow.margin
                    ctx.moveTo(m + 19 - away, m)
                    ctx.lineTo(m + 38 - away, m + 34)
                    ctx.lineTo(m - away, m + 34)
                    ctx.closePath()
                    ctx.fill()
                }
            }

            Shape {
                objectName: "loaderTriangle"
                anchors.fill: parent
                antialiasing: true
                scale: root.triangleScale
                opacity: root.triangleOpacity

                ShapePath {
                    strokeWidth: -1
                    fillGradient: LinearGradient {
                        x1: 0
                        y1: 0
                        x2: 0
                        y2: 34
                        GradientStop { position: 0; color: root.topColor }
                        GradientStop { position: 1; color: root.bottomColor }
                    }
                    startX: 19
                    startY: 0
                    PathLine { x: 38; y: 34 }
                    PathLine { x: 0; y: 34 }
                    PathLine { x: 19; y: 0 }
                }
            }
        }

        PlainText {
            objectName: "loaderMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 2
            text: root.message
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Theme.white(0.9)
        }
    }
}
