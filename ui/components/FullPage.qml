pragma ComponentBehavior: Bound
import QtQuick
import Kestrum.Ui

// A page that covers the column (the kill history, the data-tracking page): a near-black rounded sheet over
// a blurred copy of what it covers. Nothing under it takes the pointer.
Item {
    id: root

    default property alias content: sheet.data

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Backdrop {
        anchors.fill: parent
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.black(0.7)
    }

    Rectangle {
        id: sheet
        anchors.fill: parent
        radius: 10
        color: Theme.black(0.9)
    }
}
