pragma ComponentBehavior: Bound
import QtQuick

// The 64 × 64 badge at the top of a card: a rounded square filled and stroked with two-colour gradients.
Canvas {
    id: badge

    property color firstColor
    property color secondColor
    // Diagonal runs top-leading to bottom-trailing; otherwise leading to trailing.
    property bool diagonal: true

    width: 64
    height: 64
    onFirstColorChanged: requestPaint()
    onSecondColorChanged: requestPaint()

    function gradient(ctx, from, to) {
        const g = ctx.createLinearGradient(0, 0, width, diagonal ? height : 0)
        g.addColorStop(0, Qt.rgba(firstColor.r, firstColor.g, firstColor.b, from))
        g.addColorStop(1, Qt.rgba(secondColor.r, secondColor.g, secondColor.b, to))
        return g
    }

    function roundedRect(ctx, x, y, w, h, r) {
        ctx.beginPath()
        ctx.moveTo(x + r, y)
        ctx.arcTo(x + w, y, x + w, y + h, r)
        ctx.arcTo(x + w, y + h, x, y + h, r)
        ctx.arcTo(x, y + h, x, y, r)
        ctx.arcTo(x, y, x + w, y, r)
        ctx.closePath()
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        roundedRect(ctx, 0.75, 0.75, width - 1.5, height - 1.5, 10)
        ctx.fillStyle = gradient(ctx, 0.3, 0.2)
        ctx.fill()
        ctx.lineWidth = 1.5
        ctx.strokeStyle = gradient(ctx, 0.6, 0.4)
        ctx.stroke()
    }
}
