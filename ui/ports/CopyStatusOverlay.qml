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
        // The panel's own black under the notice: a long text (a copied URL) reaches over the header, which must
        // not show through. Over the panel alone it looks as before.
        Rectangle {
            z: -1
            anchors.fill: parent
            radius: 6
            color: "black"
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
            PlainText {
                objectName: "copyMessage"
                text: root.message
                font.family: Theme.fontFamily
                font.pixelSize: 11
                color: "white"
            }
        }
    }
}
