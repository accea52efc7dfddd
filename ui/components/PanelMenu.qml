pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// A small dark drop-down menu.
T.Menu {
    id: menu

    padding: 4
    implicitWidth: 150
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
