pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// The small dark tooltip of the panel's controls.
T.ToolTip {
    id: tip

    // A longer text wraps at this width.
    property real maximumWidth: Number.POSITIVE_INFINITY

    delay: 600
    padding: 5
    implicitWidth: Math.min(implicitContentWidth + leftPadding + rightPadding, maximumWidth)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: PlainText {
        text: tip.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption2
        color: Theme.white(0.9)
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    }

    background: Rectangle {
        radius: 4
        color: "#2c2c2e"
        border.color: Theme.white(0.12)
    }
}
