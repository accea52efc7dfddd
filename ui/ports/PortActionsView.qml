pragma ComponentBehavior: Bound
import QtQml
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The row's actions: copy the port, stop the process, and the menu with the label editor, the watch, the folder
// and the browser. A globe beside the port says other machines can reach it; an eye, that the user watches it.
RowLayout {
    id: root

    required property PortsBackend backend
    required property var pid
    required property var port
    // Empty while only this machine can connect.
    property string exposedAddress
    // Processes holding the port's socket: forked workers share one.
    property int socketHolders: 1
    // The user hears when this port number closes and listens again.
    property bool watched
    // The stop button's tip, and the menu's entry that stops the container or unit (none for a process).
    property string stopTip
    property string stopOwnerText

    spacing: 0

    Item {
        objectName: "exposureBadge"
        Layout.rightMargin: 4
        visible: root.exposedAddress !== ""
        implicitWidth: 12
        implicitHeight: 12
        Accessible.role: Accessible.Indicator
        Accessible.name: exposureTip.text

        Symbol {
            anchors.centerIn: parent
            name: "globe"
            size: 11
            color: Theme.withOpacity(Theme.orange, 0.85)
        }
        HoverHandler {
            id: exposureHover
        }
        HoverTip {
            id: exposureTip
            objectName: "exposureTip"
            visible: exposureHover.hovered
            text: "Reachable from other machines (" + root.exposedAddress + ")"
            y: parent.height + 4
            margins: 6
        }
    }

    Item {
        objectName: "watchBadge"
        Layout.rightMargin: 4
        visible: root.watched
        implicitWidth: 12
        implicitHeight: 12
        Accessible.role: Accessible.Indicator
        Accessible.name: "Watched"

        Symbol {
            anchors.centerIn: parent
            name: "eye"
            size: 11
            color: Theme.withOpacity(Theme.green, 0.85)
        }
        HoverHandler {
            id: watchHover
        }
        HoverTip {
            objectName: "watchTip"
            visible: watchHover.hovered
            text: "Watching: you are told when this port closes"
            y: parent.height + 4
            margins: 6
        }
    }

    CopyText {
        objectName: "portText"
        Layout.rightMargin: 8
        text: ":" + root.port
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Theme.white(0.9)
        tip: "Click to copy port number"
        onClicked: root.backend.copy(String(root.port))
    }

    IconButton {
        objectName: "stopButton"
        Layout.rightMargin: 4
        symbol: "xmark.circle.fill"
        tinted: false
        size: 18
        tip: root.stopTip
        onClicked: root.backend.requestKill(root.pid, root.port)
    }

    IconButton {
        id: moreButton
        objectName: "moreButton"
        symbol: "ellipsis.circle.fill"
        size: 18
        tip: "More options"
        onClicked: menu.open()

        PanelMenu {
            id: menu
            objectName: "moreMenu"
            y: moreButton.height + 2
            x: moreButton.width - width

            // Made and dropped with what holds the port, so the keyboard never lands on an empty entry.
            Instantiator {
                model: root.stopOwnerText !== "" ? 1 : 0
                delegate: PanelMenuItem {
                    objectName: "stopOwnerItem"
                    symbol: "xmark.circle.fill"
                    text: root.stopOwnerText
                    onTriggered: root.backend.requestKill(root.pid, root.port)
                }
                onObjectAdded: (index, object) => menu.insertItem(0, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
            // Only while the port's socket is shared.
            Instantiator {
                model: root.socketHolders > 1 ? 1 : 0
                delegate: PanelMenuItem {
                    objectName: "stopAllItem"
                    symbol: "xmark.circle.fill"
                    text: "Stop All " + root.socketHolders + " Processes"
                    onTriggered: root.backend.requestStopAll(root.pid, root.port)
                }
                onObjectAdded: (index, object) => menu.insertItem(0, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
            PanelMenuItem {
                objectName: "editLabelItem"
                symbol: "pencil"
                text: "Edit Label"
                onTriggered: root.backend.editLabel(root.pid, root.port)
            }
            PanelMenuItem {
                objectName: "watchItem"
                symbol: root.watched ? "eye.slash" : "eye"
                text: root.watched ? "Stop Watching" : "Watch Port"
                onTriggered: root.backend.toggleWatch(root.port)
            }
            PanelMenuItem {
                objectName: "openFolderItem"
                symbol: "folder.fill"
                text: "Open Folder"
                onTriggered: root.backend.openFolder(root.pid)
            }
            PanelMenuItem {
                objectName: "openInBrowserItem"
                symbol: "safari"
                text: "Open in Browser"
                onTriggered: root.backend.openInBrowser(root.port)
            }
            PanelMenuItem {
                objectName: "copyUrlItem"
                symbol: "link"
                text: "Copy URL"
                onTriggered: root.backend.copyBrowserUrl(root.port)
            }
        }
    }
}
