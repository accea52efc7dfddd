pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// An on/off switch, drawn at three quarters of its size like the panel's other small controls.
T.Switch {
    id: control

    implicitWidth: 40
    implicitHeight: 24
    scale: 0.75
    // As a click would: the switch flips and says so.
    Accessible.onPressAction: {
        if (!control.enabled)
            return
        control.toggle()
        control.toggled()
    }
    Accessible.onToggleAction: {
        if (!control.enabled)
            return
        control.toggle()
        control.toggled()
    }
    opacity: enabled ? 1 : 0.4
    padding: 0

    indicator: Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: control.checked ? Theme.blue : Theme.white(0.2)
        Behavior on color { ColorAnimation { duration: 120 } }

        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: null

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    FocusRing {
        visible: control.visualFocus
        radius: height / 2
    }
}
