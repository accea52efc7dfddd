import QtQuick
import Kestrum.Ui

// Where the keyboard is: a ring around a control reached with Tab, drawn just outside it.
Rectangle {
    property Item control: parent
    property real inset: -2

    anchors.fill: control
    anchors.margins: inset
    radius: Math.min(width, height) / 2 > 8 ? 6 : Math.min(width, height) / 2
    color: "transparent"
    border.width: 2
    border.color: Theme.blue
    z: 10
}
