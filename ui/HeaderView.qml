pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The title row of every page: where the user is, the way back, and the history and settings buttons.
Item {
    id: root

    required property PanelController controller
    property bool isHoveringKestrum: false

    readonly property bool onPorts: controller.page === PanelController.Page.Ports
    readonly property string title: {
        switch (controller.page) {
        case PanelController.Page.Settings: return "Settings"
        case PanelController.Page.TrackingInfo: return "Analytics"
        case PanelController.Page.KillHistory: return "Kill History"
        default: return ""
        }
    }

    implicitHeight: row.implicitHeight

    function goBack() {
        controller.page = PanelController.Page.Ports
    }

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 6

        IconButton {
            objectName: "backButton"
            visible: !root.onPorts
            Layout.rightMargin: 4
            symbol: "arrow.left"
            size: 14
            tip: "Back"
            onClicked: root.goBack()
        }

        PlainText {
            objectName: "headerTitle"
            visible: root.onPorts
            text: "Kestrum"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.bold: true
            color: "white"
        }

        RowLayout {
            objectName: "breadcrumb"
            visible: !root.onPorts
            spacing: 4

            PlainText {
                objectName: "breadcrumbHome"
                text: "Kestrum"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.bold: true
                font.underline: root.isHoveringKestrum
                color: "white"

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                    onHoveredChanged: root.isHoveringKestrum = hovered
                }
                TapHandler {
                    onTapped: root.goBack()
                }
            }
            PlainText {
                text: "/"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.bold: true
                color: Theme.white(0.6)
            }
            PlainText {
                objectName: "pageTitle"
                text: root.title
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.bold: true
                color: "white"
            }
        }

        Item { Layout.fillWidth: true }

        IconButton {
            objectName: "historyButton"
            visible: root.onPorts
            symbol: "archivebox.circle.fill"
            size: 25
            tip: "Killed ports history"
            onClicked: root.controller.page = PanelController.Page.KillHistory
        }
        IconButton {
            objectName: "settingsButton"
            visible: root.onPorts
            symbol: "gear.circle.fill"
            size: 25
            tip: "Open Settings"
            onClicked: root.controller.page = PanelController.Page.Settings
        }
        IconButton {
            objectName: "trashButton"
            visible: root.controller.page === PanelController.Page.KillHistory
                     && root.controller.history.records.length > 0
            symbol: "trash.circle.fill"
            symbolColor: Theme.white(0.9)
            size: 18
            tip: "Clear all killed port history"
            onClicked: root.controller.clearHistory.request()
        }
    }
}
