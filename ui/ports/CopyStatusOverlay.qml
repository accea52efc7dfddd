pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The notice after a copy, at the top of the panel.
Item {
    id: root

    property string message

    implicitHeight: notice.height + 8

    Rectangle {
        id: notice
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        width: row.implicitWidth + 24
        height: row.implicitHeight + 12
        radius: 6
        color: Theme.black(0.85)

        // A soft shadow under the notice.
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 2
            anchors.bottomMargin: -2
            radius: 6
            color: Theme.black(0.3)
        }

        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 6

            Symbol {
                name: "checkmark.circle.fill"
                size: 12
                color: Theme.green
            }
            Text {
                objectName: "copyMessage"
                text: root.message
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: "white"
            }
        }
    }
}
