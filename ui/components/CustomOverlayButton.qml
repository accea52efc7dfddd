pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The card button: a caption label on a rounded fill, sharing its row equally with its neighbours.
T.Button {
    id: control

    Accessible.name: control.text
    Accessible.onPressAction: if (control.enabled) control.clicked()

    property color color: Theme.withOpacity(Theme.gray, 0.6)
    property color textColor: "white"
    // A small turning arc beside the label while what the button started runs.
    property bool busy: false

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 8
    font.family: Theme.fontFamily
    font.pixelSize: Theme.caption
    scale: control.down ? 0.95 : 1.0
    opacity: control.enabled ? 1.0 : 0.5

    contentItem: PlainText {
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 6
        color: control.color
        // Where the keyboard is, for those who Tab through a card.
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.blue
    }

    Canvas {
        objectName: "busyIndicator"
        visible: control.busy
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 1.5
            ctx.lineCap = "round"
            ctx.strokeStyle = control.textColor
            ctx.beginPath()
            ctx.arc(6, 6, 4.5, 0, 1.5 * Math.PI)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: control.busy
        }
    }

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
