import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

ColumnLayout {
    spacing: 20

    Text {
        objectName: "successText"
        Layout.fillWidth: true
        text: "Kill history has been cleared successfully."
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.white(0.9)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
