pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The name that notifications carry: letters, numbers and spaces, at most eight characters.
ColumnLayout {
    id: root

    required property Settings settings
    readonly property int maxUserNameLength: 8

    spacing: 8

    function store(cleaned) {
        if (settings.userName !== cleaned)
            settings.userName = cleaned
    }

    Connections {
        target: root.settings
        function onUserNameChanged() {
            if (nameField.text !== root.settings.userName)
                nameField.text = root.settings.userName
        }
    }

    PlainText {
        text: "Your Name"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.bold: true
        color: "white"
    }
    PlainText {
        text: "This name will appear in notifications"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.white(0.7)
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: nameField.implicitHeight + 20
        radius: 6
        color: Theme.white(0.1)
        border.width: 1
        border.color: Theme.white(nameField.activeFocus ? 0.3 : 0.1)

        PanelTextField {
            id: nameField
            objectName: "nameField"
            anchors.fill: parent
            anchors.margins: 10
            placeholderText: "Enter your name"
            Accessible.name: "Your name"
            font.pixelSize: Theme.body
            // A name stored some other way (an older version, an edit of the file) is shown and kept as this
            // field keeps names, never as more than the counter allows.
            Component.onCompleted: {
                text = TextRules.cleanName(root.settings.userName.trim()).trim()
                root.store(text)
            }
            onTextEdited: {
                const cleaned = TextRules.cleanName(text)
                if (cleaned !== text)
                    text = cleaned
                root.store(cleaned)
            }
            onAccepted: root.store(TextRules.cleanName(text))
        }
    }
    PlainText {
        objectName: "nameCounter"
        text: TextRules.length(nameField.text) + "/" + root.maxUserNameLength
        font.family: Theme.fontFamily
        font.pixelSize: 11
        color: Theme.white(0.5)
    }
}
