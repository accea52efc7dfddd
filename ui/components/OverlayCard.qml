pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The dialog card: sections stacked from the top on a near-black rounded card. A confirmation is a fixed
// 340 × 380 card over a dimmed panel (give it the whole panel); any other card fills the area it is given.
// Under it lies a blurred copy of what it covers, so nothing beneath reads through.
Item {
    id: root

    property bool confirmation: false
    default property alias sections: column.data

    // Nothing under a card takes the pointer.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Backdrop {
        anchors.fill: root.confirmation ? parent : card
    }

    Rectangle {
        visible: root.confirmation
        anchors.fill: parent
        color: Theme.black(0.15)
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: root.confirmation ? 340 : root.width
        height: root.confirmation ? PanelView.Height : root.height
        radius: 10
        color: Theme.black(0.9)

        ColumnLayout {
            id: column
            anchors {
                top: parent.top
                left: parent.left
                right: parent.right
                topMargin: 20
                leftMargin: 20
                rightMargin: 20
            }
            spacing: 20
        }
    }
}
