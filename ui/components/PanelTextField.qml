pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// A plain text field with a dimmed placeholder.
T.TextField {
    id: field

    implicitWidth: 120
    implicitHeight: Math.max(contentHeight, placeholder.implicitHeight) + topPadding + bottomPadding
    padding: 0
    color: "white"
    selectionColor: Theme.withOpacity(Theme.blue, 0.6)
    selectedTextColor: "white"
    font.family: Theme.fontFamily
    verticalAlignment: TextInput.AlignVCenter
    // The placeholder says what goes in; a screen reader reads it when nothing else names the field.
    Accessible.name: placeholderText

    PlainText {
        id: placeholder
        anchors.fill: parent
        anchors.leftMargin: field.leftPadding
        verticalAlignment: Text.AlignVCenter
        visible: field.text === "" && field.preeditText === ""
        text: field.placeholderText
        font: field.font
        color: Theme.white(0.35)
        elide: Text.ElideRight
    }
}
