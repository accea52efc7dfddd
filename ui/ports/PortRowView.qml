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

    readonly property bool highlighted: backend.highlightedPortKey !== "" && backend.highlightedPortKey === model.key
    readonly property bool hovered: backend.hoveredPortID !== "" && backend.hoveredPortID === model.id

    implicitHeight: layout.implicitHeight + 12
    radius: 8
    // The highlight wins over the hover.
    color: highlighted ? Theme.withOpacity(Theme.blue, 0.5)
                       : hovered ? Theme.withOpacity(Theme.hoverRed, 0.3) : Theme.white(0.05)

    border.width: keyboardCurrent ? 2 : 0
    border.color: Theme.blue

    Accessible.role: Accessible.ListItem
    Accessible.name: row.model.command + ", port " + row.model.port
                     + (row.model.pid > 0 ? ", pid " + row.model.pid : ", pid hidden")
    Accessible.description: [row.ownerKind === "container" ? "container " + row.ownerName : "",
                             row.ownerKind === "service" || row.ownerKind === "socket" ? "unit " + row.ownerName : "",
                             row.userName !== "" ? "owned by " + row.userName : "",
                             row.projectName !== "" ? "project " + row.projectName : "",
                             row.exposedAddress !== "" ? "reachable from other machines" : "",
                             row.watched ? "watched" : ""]
                            .filter(part => part !== "").join(", ")

    // Absent from a model that has not read them.
    readonly property string projectName: model.projectName ?? ""
    readonly property string exposedAddress: model.exposedAddress ?? ""
    readonly property bool watched: backend.watchedPorts.includes(Number(model.port))
    readonly property string ownerKind: model.ownerKind ?? "process"
    readonly property string ownerName: model.ownerName ?? ""
    readonly property string ownerImage: model.ownerImage ?? ""
    readonly property string userName: model.userName ?? ""

    HoverHandler {
        onHoveredChanged: row.backend.hoveredPortID = hovered ? row.model.id : ""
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
            ownerKind: row.ownerKind
        }

        // Takes the width the actions leave, so a long project name is cut short before them.
        PortInfoView {
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            command: row.model.command
            pid: row.model.pid
            port: row.model.port
            backend: row.backend
            projectName: row.projectName
            commandLine: row.model.commandLine ?? ""
            detailsRead: row.model.detailsRead ?? false
            ownerKind: row.ownerKind
            ownerName: row.ownerName
            ownerImage: row.ownerImage
            userName: row.userName
        }

        PortActionsView {
            backend: row.backend
            pid: row.model.pid
            port: row.model.port
            exposedAddress: row.exposedAddress
            socketHolders: row.model.socketHolders ?? 1
            watched: row.watched
            // A container the engine did not name is stopped through its proxy, as any process.
            ownerKind: row.ownerKind === "container" && row.ownerName === "" ? "process" : row.ownerKind
        }
    }
}
