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

    // The keyboard starts on the first row (once nothing covers the list).
    function focusFirstRow() {
        list.currentIndex = 0
        list.positionViewAtBeginning()
        takeFocus()
    }

    function takeFocus() {
        list.forceActiveFocus(Qt.ActiveWindowFocusReason)
    }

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
        // Up and Down move between rows; Return stops the row's process (after the confirmation); Ctrl+C copies
        // its port.
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: "Listening ports"
        Keys.onReturnPressed: root.killCurrent()
        Keys.onEnterPressed: root.killCurrent()
        Keys.onPressed: event => {
            if (event.matches(StandardKey.Copy) && list.currentIndex >= 0) {
                root.copyToClipboard(String(root.scanner.ports.get(list.currentIndex).port))
                event.accepted = true
            }
        }

        // Tab into a row's buttons takes the keyboard's row along, so the outline and the focused button agree.
        Connections {
            target: list.Window.window
            function onActiveFocusItemChanged() {
                const focused = list.Window.activeFocusItem
                let item = focused
                while (item && item.parent !== list.contentItem)
                    item = item.parent
                if (!item || item === focused || item.index === undefined || item.index === list.currentIndex)
                    return
                // A new current row takes the focus for itself: hand it back, for the same reason it came.
                const reason = focused.focusReason ?? Qt.OtherFocusReason
                list.currentIndex = item.index
                focused.forceActiveFocus(reason)
            }
        }

        delegate: PortRowView {
            id: row
            width: ListView.view.width - 24
            x: 12
            scanner: root.scanner
            labels: root.labels
            hoveredPortID: root.hoveredPortID
            keyboardCurrent: row.ListView.isCurrentItem && list.activeFocus
            onHoveredPortIDEdited: id => root.hoveredPortID = id
            onKill: root.portKill(root.scanner.ports.get(row.index))
            onCopyToClipboard: text => root.copyToClipboard(text)
            onEditLabel: root.editLabel(root.scanner.ports.get(row.index))
        }

        T.ScrollBar.vertical: PanelScrollBar {
            minimumSize: 0.1
        }
    }

    function killCurrent() {
        if (list.currentIndex >= 0 && list.currentIndex < root.scanner.ports.count)
            root.portKill(root.scanner.ports.get(list.currentIndex))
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
