pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// A small dark drop-down menu.
T.Menu {
    id: menu

    padding: 4
    // At least 150, and wide enough for the longest entry.
    implicitWidth: {
        let widest = 150 - leftPadding - rightPadding
        for (let i = 0; i < count; ++i)
            widest = Math.max(widest, itemAt(i)?.implicitWidth ?? 0)
        return widest + leftPadding + rightPadding
    }
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding

    delegate: PanelMenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: menu.contentModel
        interactive: false
        clip: true
    }

    background: Rectangle {
        radius: 6
        color: "#242426"
        border.color: Theme.white(0.12)
    }
}
