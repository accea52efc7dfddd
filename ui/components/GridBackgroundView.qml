pragma ComponentBehavior: Bound
import QtQuick

// A flat colour under a fine square grid: lines at 0, gridSize, … short of the far edges.
Canvas {
    id: grid

    property real gridSize: 20
    property color lineColor: Qt.rgba(1, 1, 1, 0.05)
    property color backgroundColor: "black"

    onGridSizeChanged: requestPaint()
    onLineColorChanged: requestPaint()
    onBackgroundColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = backgroundColor
        ctx.fillRect(0, 0, width, height)
        if (gridSize <= 0)
            return
        ctx.beginPath()
        for (let x = 0; x < width; x += gridSize) {
            ctx.moveTo(x, 0)
            ctx.lineTo(x, height)
        }
        for (let y = 0; y < height; y += gridSize) {
            ctx.moveTo(0, y)
            ctx.lineTo(width, y)
        }
        ctx.lineWidth = 0.5
        ctx.miterLimit = 10
        ctx.strokeStyle = lineColor
        ctx.stroke()
    }
}
