pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// One listening port: icon, name or label with the pid, and the actions.
Rectangle {
    id: row

    required property var model
    required property int index
    required property PortsBackend backend
    // The keyboard's row: outlined so it can be seen.
    property bool keyboardCurrent: false

    readonly property bool highlighted: backend.highlightedRowKey !== "" && backend.highlightedRowKey === model.key
    readonly property bool hovered: backend.hoveredRowId !== "" && backend.hoveredRowId === model.id

    implicitHeight: layout.implicitHeight + 12
    radius: 8
    // The highlight wins over the hover.
    color: highlighted ? Theme.withOpacity(Theme.blue, 0.5)
                       : hovered ? Theme.withOpacity(Theme.hoverRed, 0.3) : Theme.white(0.05)

    border.width: keyboardCurrent ? 2 : 0
    border.color: Theme.blue

    Accessible.role: Accessible.ListItem
    Accessible.name: row.model.accessibleName
    Accessible.description: row.model.accessibleDescription

    HoverHandler {
        onHoveredChanged: row.backend.hoveredRowId = hovered ? row.model.id : ""
    }

    RowLayout {
        id: layout
        anchors {
            fill: parent
            leftMargin: 8
            rightMargin: 8
            topMargin: 6
            bottomMargin: 6
        }
        spacing: 8

        PortIconView {
            pid: row.model.pid
            command: row.model.command
            ownerKind: row.model.ownerKind
        }

        // Takes the width the actions leave, so a long project name is cut short before them.
        PortInfoView {
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            command: row.model.command
            pid: row.model.pid
            port: row.model.port
            backend: row.backend
            commandLine: row.model.commandLine
            detailsRead: row.model.detailsRead
            ownerLine: row.model.ownerLine
            subtitle: row.model.subtitle
            subtitleName: row.model.subtitleName
        }

        PortActionsView {
            backend: row.backend
            pid: row.model.pid
            port: row.model.port
            exposedAddress: row.model.exposedAddress
            socketHolders: row.model.socketHolders
            watched: row.model.watched
            stopTip: row.model.stopTip
            stopOwnerText: row.model.stopOwnerText
        }
    }
}
