pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// A card's heading and the message under it.
ColumnLayout {
    id: root

    property string title
    property string message

    Layout.fillWidth: true
    spacing: 6

    PlainText {
        objectName: "titleText"
        Layout.fillWidth: true
        Layout.bottomMargin: 1
        text: root.title
        font.family: Theme.fontFamily
        font.pixelSize: Theme.title2
        font.bold: true
        color: "white"
        wrapMode: Text.Wrap
    }
    PlainText {
        objectName: "messageText"
        Layout.fillWidth: true
        Layout.bottomMargin: 10
        visible: root.message !== ""
        text: root.message
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.white(0.9)
        wrapMode: Text.Wrap
    }
}
