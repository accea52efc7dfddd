import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

ColumnLayout {
    property bool isSubmitting: false

    spacing: 8

    Text {
        text: "Do you want to CLEAR kill history ?"
        font.family: Theme.fontFamily
        font.pixelSize: 13
        color: "white"
    }
    Text {
        Layout.bottomMargin: 4
        text: "This cannot be undone."
        font.family: Theme.fontFamily
        font.pixelSize: 13
        color: Theme.white(0.8)
    }
}
