pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The row's title (label or command) and, under it, the pid or, while the tag is hovered, "Custom label".
ColumnLayout {
    id: root

    required property string command
    required property var pid
    required property var port
    required property PortLabelManager labels
    property bool isTagHovered: false

    signal copyToClipboard(string text)

    readonly property string label: labels.portLabels[command + "-" + port] ?? ""
    readonly property bool hasLabel: label !== ""

    spacing: 2

    Text {
        objectName: "title"
        Layout.maximumWidth: 100
        text: root.hasLabel ? root.label : root.command
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: "white"
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    RowLayout {
        spacing: 8

        Symbol {
            objectName: "tag"
            visible: root.hasLabel
            name: "tag.fill"
            size: 10
            color: Theme.withOpacity(Theme.green, 0.8)

            HoverHandler {
                cursorShape: Qt.IBeamCursor
                onHoveredChanged: root.isTagHovered = hovered
            }
        }

        Text {
            objectName: "customLabelText"
            visible: root.hasLabel && root.isTagHovered
            text: "Custom label"
            font.family: Theme.fontFamily
            font.pixelSize: 10
            color: Theme.white(0.7)
        }

        CopyText {
            objectName: "pidText"
            visible: !(root.hasLabel && root.isTagHovered)
            text: "PID: " + root.pid
            font.family: Theme.fontFamily
            font.pixelSize: 10
            color: Theme.white(0.7)
            tip: "Click to copy PID"
            onClicked: root.copyToClipboard(String(root.pid))
        }
    }
}
