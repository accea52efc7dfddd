pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The listening ports: rows while there are any, the loader until the first list, else a note. Typing while
// the rows have the keyboard opens a filter over them.
Item {
    id: root

    required property PortsBackend backend
    readonly property PortFilterModel filtered: backend.rows
    property bool filterOpen: false
    readonly property string filterText: filterOpen ? filterBar.text : ""

    readonly property string state_: backend.scanner.ports.count > 0 ? "list"
                                     : (backend.scanner.isScanning || !backend.scanner.hasListed ? "scanning" : "empty")

    // The keyboard starts on the first row of the whole list (once nothing covers it).
    function focusFirstRow() {
        closeFilter()
        list.currentIndex = 0
        list.positionViewAtBeginning()
        takeFocus()
    }

    function takeFocus() {
        list.forceActiveFocus(Qt.ActiveWindowFocusReason)
    }

    function openFilter(text) {
        filterBar.text = text
        filterOpen = true
        filterBar.focusField()
    }

    function closeFilter() {
        const hadFocus = filterBar.fieldFocused
        filterOpen = false
        filterBar.text = ""
        if (hadFocus)
            takeFocus()
    }

    // Printable text with no command modifier; a space alone starts nothing.
    function startsFilter(event) {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return false
        return event.text.length > 0 && event.text.trim() !== "" && event.text.charCodeAt(0) >= 0x20
               && event.text.charCodeAt(0) !== 0x7f
    }

    Binding {
        target: root.filtered
        property: "filterText"
        value: root.filterText
    }

    PortFilterBar {
        id: filterBar
        objectName: "portFilterBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 4
        visible: root.filterOpen
        onCloseRequested: root.closeFilter()
        onRowsRequested: {
            list.currentIndex = 0
            root.takeFocus()
        }
    }

    ListView {
        id: list
        objectName: "portList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: root.filterOpen ? filterBar.bottom : parent.top
        visible: root.state_ === "list"
        clip: true
        spacing: 8
        topMargin: 4
        bottomMargin: 4
        // No pooled rows: a pooled row is only culled, so it would stay among the list's accessible children,
        // read out by a screen reader after the filter hid it or its process ended.
        reuseItems: false
        boundsBehavior: Flickable.StopAtBounds
        model: root.filtered
        // Up and Down move between rows; Return stops the row's process (after the confirmation); Ctrl+C copies
        // its port; other text goes to the filter.
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: "Listening ports"
        Keys.onReturnPressed: root.killCurrent()
        Keys.onEnterPressed: root.killCurrent()
        Keys.onPressed: event => {
            if (event.matches(StandardKey.Copy) && list.currentIndex >= 0 && list.currentIndex < root.filtered.count) {
                root.backend.copy(String(root.filtered.get(list.currentIndex).port))
                event.accepted = true
            } else if (root.startsFilter(event)) {
                root.openFilter((root.filterOpen ? filterBar.text : "") + event.text)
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
            backend: root.backend
            keyboardCurrent: row.ListView.isCurrentItem && list.activeFocus
            Component.onCompleted: Qt.callLater(root.restackRows)
            onIndexChanged: Qt.callLater(root.restackRows)
        }

        T.ScrollBar.vertical: PanelScrollBar {
            minimumSize: 0.1
        }
    }

    // Rows made later sit later among the list's children, wherever they show; a screen reader and Tab
    // follow that order.
    function restackRows() {
        RowOrder.restack(list.contentItem)
    }

    function killCurrent() {
        if (list.currentIndex >= 0 && list.currentIndex < root.filtered.count) {
            const port = root.filtered.get(list.currentIndex)
            root.backend.requestKill(port.pid, port.port)
        }
    }

    PlainText {
        objectName: "noMatchText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: filterBar.bottom
        anchors.topMargin: 24
        width: parent.width - 24
        horizontalAlignment: Text.AlignHCenter
        visible: root.state_ === "list" && root.filterOpen && root.filtered.count === 0
        text: "No ports match \u201c" + root.filterText + "\u201d"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.callout
        color: Theme.white(0.7)
        elide: Text.ElideMiddle
    }

    LoaderView {
        objectName: "scanningIndicator"
        anchors.fill: parent
        visible: root.state_ === "scanning"
        message: "Scanning ports..."
    }

    PlainText {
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
