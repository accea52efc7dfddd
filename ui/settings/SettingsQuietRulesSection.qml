pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// "Don't notify for": ports and command names that are listed as usual but raise no notification.
ColumnLayout {
    id: root

    required property Settings settings
    readonly property bool typedValid: settings.isQuietRule(ruleField.text)

    spacing: 6

    function add() {
        if (root.settings.addQuietRule(ruleField.text))
            ruleField.text = ""
    }

    PlainText {
        text: "Don't notify for"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.bold: true
        color: "white"
    }
    PlainText {
        Layout.fillWidth: true
        text: "Ports or command names that open without a notification"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.white(0.7)
        wrapMode: Text.Wrap
    }

    Repeater {
        model: root.settings.quietRules

        delegate: RowLayout {
            id: entry
            required property string modelData
            readonly property bool isPort: /^[0-9]+$/.test(modelData)

            objectName: "quietRule"
            Layout.fillWidth: true
            spacing: 6
            Accessible.role: Accessible.ListItem
            Accessible.name: (entry.isPort ? "port " : "command ") + entry.modelData

            Symbol {
                name: entry.isPort ? "number" : "terminal.fill"
                size: 11
                color: Theme.white(0.6)
            }
            PlainText {
                Layout.fillWidth: true
                text: entry.modelData
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout
                color: "white"
                elide: Text.ElideRight
            }
            IconButton {
                objectName: "removeQuietRule"
                symbol: "xmark.circle.fill"
                symbolColor: Theme.gray
                size: 12
                tip: "Remove"
                Accessible.name: "Remove " + entry.modelData
                onClicked: root.settings.removeQuietRule(entry.modelData)
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: addRow.implicitHeight + 14
        radius: 6
        color: Theme.white(0.1)
        border.width: 1
        border.color: ruleField.text !== "" && !root.typedValid ? Theme.withOpacity(Theme.orange, 0.8)
                                                                : Theme.white(ruleField.activeFocus ? 0.3 : 0.1)

        RowLayout {
            id: addRow
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 8
            spacing: 6

            PanelTextField {
                id: ruleField
                objectName: "quietRuleField"
                Layout.fillWidth: true
                placeholderText: "Port or command"
                font.pixelSize: Theme.callout
                Accessible.name: "Port or command not to notify for"
                onAccepted: root.add()
            }
            IconButton {
                objectName: "addQuietRule"
                symbol: "plus.circle.fill"
                size: 14
                tip: "Add"
                enabled: root.typedValid
                Accessible.name: "Add to the quiet list"
                onClicked: root.add()
            }
        }
    }
    PlainText {
        objectName: "quietRuleHint"
        visible: ruleField.text !== "" && !root.typedValid
        Layout.fillWidth: true
        text: "A port from 1 to 65535, or a command name"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
}
