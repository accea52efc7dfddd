pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The row's actions: copy the port, stop the process, and the menu with the label editor and the folder.
RowLayout {
    id: root

    required property PortScanner scanner
    required property var pid
    required property var port

    signal kill()
    signal copyToClipboard(string text)
    signal editLabel()

    spacing: 0

    CopyText {
        objectName: "portText"
        Layout.rightMargin: 8
        text: ":" + root.port
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.Medium
        color: Theme.white(0.9)
        tip: "Click to copy port number"
        onClicked: root.copyToClipboard(String(root.port))
    }

    IconButton {
        objectName: "stopButton"
        Layout.rightMargin: 4
        symbol: "xmark.circle.fill"
        tinted: false
        size: 18
        tip: "Kill process"
        onClicked: root.kill()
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

            PanelMenuItem {
                objectName: "editLabelItem"
                symbol: "pencil"
                text: "Edit Label"
                onTriggered: root.editLabel()
            }
            PanelMenuItem {
                objectName: "openFolderItem"
                symbol: "folder.fill"
                text: "Open Folder"
                onTriggered: root.scanner.openFolder(root.pid)
            }
        }
    }
}
