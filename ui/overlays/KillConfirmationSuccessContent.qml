import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Shown once the kill has started.
ColumnLayout {
    id: root

    property string portName

    spacing: 20

    Text {
        objectName: "successText"
        Layout.fillWidth: true
        text: "Process " + root.portName + " is Killed"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.white(0.9)
        wrapMode: Text.Wrap
    }
}
