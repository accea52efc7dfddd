pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// What a card says once what the user sent has arrived.
ColumnLayout {
    id: root

    property string submitMessage

    Layout.fillWidth: true
    spacing: 20

    PlainText {
        objectName: "successText"
        Layout.fillWidth: true
        text: root.submitMessage
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.white(0.9)
        wrapMode: Text.Wrap
    }
}
