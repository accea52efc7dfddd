import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The panel: background layers, the header and page column, and the overlays over it.
Item {
    id: root

    required property PanelController controller
    readonly property PortScanner scanner: controller.scanner
    // The notice keeps its text while it fades out.
    property string copyMessage

    Connections {
        target: root.controller
        function onCopyStatusMessageChanged() {
            if (root.controller.copyStatusMessage !== "")
                root.copyMessage = root.controller.copyStatusMessage
        }
    }

    width: 350
    height: 380

    // Back to front: the grid, the backdrop, the dark veil.
    GridBackgroundView {
        anchors.fill: parent
        gridSize: 20
        lineColor: Theme.white(0.05)
        backgroundColor: "black"
    }
    VisualEffectView {
        anchors.fill: parent
        material: 13
        blendingMode: 0
    }
    Rectangle {
        anchors.fill: parent
        color: Theme.black(0.9)
    }

    Item {
        id: content
        anchors.fill: parent
        anchors.margins: 12

        ColumnLayout {
            anchors.fill: parent
            spacing: 12

            HeaderView {
                objectName: "mainHeader"
                Layout.fillWidth: true
                controller: root.controller
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 2
                radius: 8
                color: Theme.white(0.1)
            }

            PortsListView {
                id: portList
                objectName: "portsListView"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // The rows span the whole column; their own 12-point inset does the rest.
                Layout.leftMargin: -12
                Layout.rightMargin: -12
                visible: !root.controller.showSettings
                enabled: visible
                scanner: root.scanner
                labels: root.controller.labels
                hoveredPortID: root.controller.hoveredPortID
                onHoveredPortIDChanged: root.controller.hoveredPortID = hoveredPortID
                onPortKill: port => root.controller.portKill(port)
                onCopyToClipboard: text => root.controller.copyToClipboard(text)
                onEditLabel: port => root.controller.editLabel(port)
            }

            // Made afresh each time the settings open.
            Loader {
                objectName: "settingsPage"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: -12
                Layout.rightMargin: -12
                Layout.bottomMargin: -12
                visible: root.controller.showSettings
                active: visible
                sourceComponent: SettingsView {
                    controller: root.controller
                }
            }
        }

        // Overlays, each above the ones before it. Announcement, loader, welcome, tracking and label-editor views
        // join here as they are built; their flags already live in the controller.
        FadeLoader {
            id: copyNotice
            objectName: "copyStatusLayer"
            anchors.left: parent.left
            anchors.right: parent.right
            height: 48
            shown: root.controller.copyStatusMessage !== ""
            // Slides in from the top edge as it fades in.
            transform: Translate { y: (copyNotice.opacity - 1) * 30 }
            sourceComponent: CopyStatusOverlay {
                message: root.copyMessage
            }
        }
    }

    // The kill-history page, over the column.
    FadeLoader {
        objectName: "killHistoryLayer"
        anchors.fill: content
        z: 1
        shown: root.controller.showKillHistory
        sourceComponent: KillHistoryView {
            controller: root.controller
        }
    }

    FadeLoader {
        id: killConfirmation
        objectName: "killConfirmationLayer"
        anchors.fill: parent
        z: 0
        shown: root.controller.showConfirmDialog && root.controller.processToKill !== undefined
        sourceComponent: KillConfirmationOverlay {
            scanner: root.scanner
            Component.onCompleted: port = root.controller.processToKill
            onCancel: root.controller.cancelKill()
            onConfirm: root.controller.confirmKill()
        }
    }
}
