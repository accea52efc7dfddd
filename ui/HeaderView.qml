import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The title row of every page: where the user is, the way back, and the history and settings buttons.
Item {
    id: root

    required property PanelController controller
    property bool isHoveringKestrum: false
    property bool showClearHistoryConfirmation: false
    readonly property alias clearConfirmation: clearLoader.item

    // The kill history wins over the tracking page, which wins over the settings.
    readonly property string page: controller.showKillHistory ? "killHistory"
                                  : controller.showTrackingInfo ? "tracking"
                                  : controller.showSettings ? "settings" : "ports"
    readonly property var titles: ({ settings: "Settings", tracking: "Analytics", killHistory: "Kill History" })

    implicitHeight: row.implicitHeight

    function goBack() {
        controller.showSettings = false
        controller.showTrackingInfo = false
        controller.showKillHistory = false
    }

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 6

        IconButton {
            objectName: "backButton"
            visible: root.page !== "ports"
            Layout.rightMargin: 4
            symbol: "arrow.left"
            size: 14
            tip: "Back"
            onClicked: root.goBack()
        }

        Text {
            objectName: "headerTitle"
            visible: root.page === "ports"
            text: "Kestrum"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.bold: true
            color: "white"
        }

        RowLayout {
            objectName: "breadcrumb"
            visible: root.page !== "ports"
            spacing: 4

            Text {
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
            Text {
                text: "/"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.bold: true
                color: Theme.white(0.6)
            }
            Text {
                objectName: "pageTitle"
                text: root.titles[root.page] ?? ""
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.bold: true
                color: "white"
            }
        }

        Item { Layout.fillWidth: true }

        IconButton {
            objectName: "historyButton"
            visible: root.page === "ports"
            symbol: "archivebox.circle.fill"
            size: 25
            tip: "Killed ports history"
            onClicked: root.controller.showKillHistory = true
        }
        IconButton {
            objectName: "settingsButton"
            visible: root.page === "ports"
            symbol: "gear.circle.fill"
            size: 25
            tip: "Open Settings"
            onClicked: root.controller.showSettings = !root.controller.showSettings
        }
        IconButton {
            objectName: "trashButton"
            visible: root.page === "killHistory" && root.controller.history.records.length > 0
            symbol: "trash.circle.fill"
            symbolColor: Theme.white(0.9)
            size: 18
            tip: "Clear all killed port history"
            onClicked: root.showClearHistoryConfirmation = true
        }
    }

    // Covers the whole panel, like every confirmation; it appears and goes without a fade.
    Item {
        objectName: "clearHistoryLayer"
        parent: T.Overlay.overlay
        anchors.fill: parent
        visible: root.showClearHistoryConfirmation
        z: 10

        Loader {
            id: clearLoader
            anchors.fill: parent
            active: root.showClearHistoryConfirmation
            sourceComponent: ClearHistoryConfirmationOverlay {
                objectName: "clearHistoryOverlay"
                history: root.controller.history
                onCancel: root.showClearHistoryConfirmation = false
                onConfirm: root.showClearHistoryConfirmation = false
            }
        }
    }
}
