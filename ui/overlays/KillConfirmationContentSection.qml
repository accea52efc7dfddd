import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The question: the command (never its label) and the port.
ColumnLayout {
    id: root

    property var port

    spacing: 8

    Text {
        text: "Do you want to STOP"
        font.family: Theme.fontFamily
        font.pixelSize: 13
        color: "white"
    }
    Text {
        objectName: "commandText"
        Layout.fillWidth: true
        text: root.port ? root.port.command : ""
        font.family: Theme.fontFamily
        font.pixelSize: 18
        font.bold: true
        color: "white"
        elide: Text.ElideRight
    }
    Text {
        Layout.bottomMargin: 4
        text: "Running at " + (root.port ? root.port.port : "") + "?"
        font.family: Theme.fontFamily
        font.pixelSize: 13
        color: "white"
    }
}
