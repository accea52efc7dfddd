pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The listening ports: rows while there are any, the loader until the first list, else a note.
Item {
    id: root

    required property PortScanner scanner
    required property PortLabelManager labels
    // Id of the row under the pointer, empty for none.
    property string hoveredPortID

    signal portKill(var port)
    signal copyToClipboard(string text)
    signal editLabel(var port)

    readonly property string state_: scanner.ports.count > 0 ? "list" : (scanner.isScanning ? "scanning" : "empty")

    ListView {
        id: list
        objectName: "portList"
        anchors.fill: parent
        visible: root.state_ === "list"
        clip: true
        spacing: 8
        topMargin: 4
        bottomMargin: 4
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.scanner.ports

        delegate: PortRowView {
            id: row
            width: ListView.view.width - 24
            x: 12
            scanner: root.scanner
            labels: root.labels
            hoveredPortID: root.hoveredPortID
            onHoveredPortIDEdited: id => root.hoveredPortID = id
            onKill: root.portKill(root.scanner.ports.get(row.index))
            onCopyToClipboard: text => root.copyToClipboard(text)
            onEditLabel: root.editLabel(root.scanner.ports.get(row.index))
        }

        T.ScrollBar.vertical: PanelScrollBar {
            minimumSize: 0.1
        }
    }

    LoaderView {
        objectName: "scanningIndicator"
        anchors.fill: parent
        visible: root.state_ === "scanning"
        message: "Scanning ports..."
    }

    Text {
        objectName: "emptyText"
        anchors.centerIn: parent
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        visible: root.state_ === "empty"
        text: "No active ports found."
        font.family: Theme.fontFamily
        font.pixelSize: Theme.callout
        color: Theme.white(0.7)
    }
}
