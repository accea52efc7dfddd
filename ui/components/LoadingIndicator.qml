pragma ComponentBehavior: Bound
import QtQuick
import Kestrum.Ui

// A turning arc with a message under it, while there is nothing to list yet.
Item {
    id: root

    property string message

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 10

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22
            height: 22

            Canvas {
                id: arc
                anchors.fill: parent
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.lineWidth = 2.5
                    ctx.lineCap = "round"
                    ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.15)
                    ctx.beginPath()
                    ctx.arc(11, 11, 9, 0, 2 * Math.PI)
                    ctx.stroke()
                    ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.8)
                    ctx.beginPath()
                    ctx.arc(11, 11, 9, -Math.PI / 2, Math.PI / 4)
                    ctx.stroke()
                }
                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 900
                    loops: Animation.Infinite
                    running: root.visible
                }
            }
        }

        PlainText {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.message !== ""
            text: root.message
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            color: Theme.white(0.7)
        }
    }
}
