pragma ComponentBehavior: Bound
import QtQuick
import Kestrum.Ui

// The whole panel's cover while it starts: opaque, and nothing beneath takes the pointer.
Item {
    id: root

    property string message

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    LoaderView {
        anchors.fill: parent
        message: root.message
    }
}
