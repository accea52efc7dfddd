pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// The small dark tooltip of the panel's controls.
T.ToolTip {
    id: tip

    delay: 600
    padding: 5
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Text {
        text: tip.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption2
        color: Theme.white(0.9)
    }

    background: Rectangle {
        radius: 4
        color: "#2c2c2e"
        border.color: Theme.white(0.12)
    }
}
