pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The row's title (label or command) and, under it, the pid and what follows it or, while the tag is hovered,
// "Custom label". A container's port shows the container and its image instead. Hovering the title shows the
// full command line.
ColumnLayout {
    id: root

    required property string command
    required property var pid
    required property var port
    required property PortsBackend backend
    property string commandLine
    // Until the details are read, the title has no tooltip; then an empty command line was unreadable.
    property bool detailsRead: false
    property bool isTagHovered: false
    // The container's name and image, shown in place of the pid; empty for any other port.
    property string ownerLine
    // What follows the pid (the unit, the user, the project), and how a screen reader says it.
    property string subtitle
    property string subtitleName

    readonly property bool namedContainer: ownerLine !== ""
    readonly property bool hasLabel: portTitle.label !== ""
    readonly property string commandTip: !detailsRead ? ""
        : commandLine !== "" ? commandLine : "Full command unreadable (another user's process)"

    spacing: 2

    PortTitle {
        id: portTitle
        labels: root.backend.labels
        command: root.command
        port: root.port
    }

    PlainText {
        objectName: "title"
        Layout.maximumWidth: 100
        text: portTitle.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: "white"
        elide: Text.ElideRight
        maximumLineCount: 1

        HoverHandler {
            id: titleHover
        }
        HoverTip {
            objectName: "commandTip"
            visible: titleHover.hovered && root.commandTip !== ""
            text: root.commandTip
            y: parent.height + 4
            margins: 6
            maximumWidth: 300
        }
    }

    RowLayout {
        Layout.fillWidth: true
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

        PlainText {
            objectName: "customLabelText"
            visible: root.hasLabel && root.isTagHovered
            text: "Custom label"
            font.family: Theme.fontFamily
            font.pixelSize: 10
            color: Theme.white(0.7)
        }

        PlainText {
            objectName: "containerText"
            visible: root.namedContainer && !(root.hasLabel && root.isTagHovered)
            Layout.fillWidth: true
            text: root.ownerLine
            font.family: Theme.fontFamily
            font.pixelSize: 10
            color: Theme.white(0.7)
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        PlainText {
            objectName: "pidHiddenText"
            visible: root.pid <= 0 && !root.namedContainer && !(root.hasLabel && root.isTagHovered)
            text: "PID hidden"
            font.family: Theme.fontFamily
            font.pixelSize: 10
            color: Theme.white(0.7)
        }

        CopyText {
            id: pidText
            objectName: "pidText"
            visible: root.pid > 0 && !root.namedContainer && !(root.hasLabel && root.isTagHovered)
            text: "PID: " + root.pid
            font.family: Theme.fontFamily
            font.pixelSize: 10
            color: Theme.white(0.7)
            tip: "Click to copy PID"
            onClicked: root.backend.copy(String(root.pid))
        }

        PlainText {
            objectName: "projectText"
            Layout.fillWidth: true
            // One space's width after the pid: "PID: 41230 · my-app".
            Layout.leftMargin: -2
            // Empty rather than hidden: it holds the column to the row's free width either way.
            readonly property bool shown: !root.namedContainer && !(root.hasLabel && root.isTagHovered)
                                          && root.subtitle !== ""
            text: shown ? "· " + root.subtitle : ""
            font.family: Theme.fontFamily
            font.pixelSize: 10
            color: Theme.white(0.7)
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.role: Accessible.StaticText
            Accessible.name: root.subtitleName
            Accessible.ignored: !shown
        }
    }
}
