import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// The panel: background layers, the header and page column, and the overlays over it in the controller's
// stacking order.
Item {
    id: root

    required property PanelController controller
    // Set where the desktop composites: the panel's corners are cut round and left transparent.
    property bool rounded: false
    readonly property bool settingsInColumn: controller.page === PanelController.Page.Settings
                                             || controller.page === PanelController.Page.TrackingInfo
    // The notice keeps its text while it fades out.
    property string copyMessage

    Connections {
        target: root.controller.copyNotice
        function onMessageChanged() {
            if (root.controller.copyNotice.message !== "")
                root.copyMessage = root.controller.copyNotice.message
        }
    }

    width: PanelView.Width
    height: PanelView.Height

    // The keyboard: the first row has it as the panel opens, and it comes back to the list when the last card
    // over the list goes. Escape with no card open hides the panel.
    Keys.onEscapePressed: root.controller.closeTopmost()
    Connections {
        target: root.controller
        function onShown() {
            if (root.controller.page === PanelController.Page.Ports)
                portsList.focusFirstRow()
        }
        // Later, once the column itself is enabled again. A timer of the panel's own, so nothing is left to
        // run once the panel is gone.
        function onColumnCoveredChanged() {
            if (!root.controller.columnCovered && root.controller.page === PanelController.Page.Ports)
                listFocusReturn.restart()
        }
    }
    Timer {
        id: listFocusReturn
        interval: 0
        onTriggered: portsList.takeFocus()
    }

    // Back to front: the grid, the backdrop, the dark veil.
    GridBackgroundView {
        anchors.fill: parent
        gridSize: 20
        lineColor: Theme.white(0.05)
        backgroundColor: "black"
    }
    VisualEffectView {
        anchors.fill: parent
    }
    Rectangle {
        anchors.fill: parent
        color: Theme.black(0.9)
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        enabled: !root.controller.columnCovered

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
            id: portsList
            objectName: "portsListView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The rows span the whole column; their own 12-point inset does the rest.
            Layout.leftMargin: -12
            Layout.rightMargin: -12
            visible: !root.settingsInColumn
            enabled: visible
            backend: root.controller.ports
        }

        // Made afresh each time the settings open.
        Loader {
            objectName: "settingsPage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: -12
            Layout.rightMargin: -12
            Layout.bottomMargin: -12
            visible: root.settingsInColumn
            active: visible
            sourceComponent: SettingsView {
                controller: root.controller
            }
        }
    }

    // The overlays, stacked in the controller's order, each shown while the controller lists it.
    function shown(layer) {
        return root.controller.shownLayers.indexOf(layer) >= 0
    }

    // The announcement's card by its type; an unknown type shows nothing.
    readonly property Component announcementView: {
        switch (controller.announcement.type) {
        case AppNotification.Type.appUpdateForced: return appUpdateForcedView
        case AppNotification.Type.appUpdateInfo: return appUpdateInfoView
        case AppNotification.Type.promotions: return promotionsView
        case AppNotification.Type.bugReport: return bugReportView
        case AppNotification.Type.rating: return ratingView
        default: return null
        }
    }
    Component {
        id: appUpdateForcedView
        AppUpdateForcedOverlayView { backend: root.controller.announcement }
    }
    Component {
        id: appUpdateInfoView
        AppUpdateInfoOverlayView { backend: root.controller.announcement }
    }
    Component {
        id: promotionsView
        PromotionsOverlayView { backend: root.controller.announcement }
    }
    Component {
        id: bugReportView
        BugReportOverlayView { backend: root.controller.announcement }
    }
    Component {
        id: ratingView
        RatingOverlayView { backend: root.controller.announcement }
    }

    FadeLoader {
        id: announcementLayer
        objectName: "announcementLayer"
        z: PanelController.Layer.Announcement
        anchors.fill: content
        // Only once the card for the new announcement's type is chosen, so the layer loads it once.
        shown: root.shown(PanelController.Layer.Announcement) && root.announcementView !== null
        sourceComponent: root.announcementView
    }
    // Another announcement starts on a fresh card, with nothing typed and no star chosen.
    Connections {
        target: root.controller.announcement
        function onAnnouncementChanged() {
            if (!root.controller.announcement.open || !announcementLayer.item)
                return
            announcementLayer.active = false
            announcementLayer.active = Qt.binding(() => announcementLayer.visible)
        }
    }
    FadeLoader {
        id: loaderLayer
        objectName: "loaderLayer"
        z: PanelController.Layer.Loader
        anchors.fill: parent
        shown: root.shown(PanelController.Layer.Loader)
        sourceComponent: InitialLoaderView {
            message: root.controller.startup.loaderMessage
        }
    }

    FadeLoader {
        id: copyNotice
        objectName: "copyStatusLayer"
        z: PanelController.Layer.CopyNotice
        anchors.left: content.left
        anchors.right: content.right
        anchors.top: content.top
        height: 48
        shown: root.shown(PanelController.Layer.CopyNotice)
        // Slides in from the top edge as it fades in.
        transform: Translate { y: (copyNotice.opacity - 1) * 30 }
        sourceComponent: CopyStatusOverlay {
            message: root.copyMessage
        }
    }

    FadeLoader {
        id: welcomeLayer
        objectName: "welcomeLayer"
        z: PanelController.Layer.Welcome
        anchors.fill: content
        shown: root.shown(PanelController.Layer.Welcome)
        sourceComponent: WelcomeView {
            backend: root.controller.startup
            settings: root.controller.settingsPage.settings
        }
    }

    FadeLoader {
        objectName: "killConfirmationLayer"
        z: PanelController.Layer.KillConfirmation
        anchors.fill: parent
        shown: root.shown(PanelController.Layer.KillConfirmation)
        sourceComponent: KillConfirmationOverlay {
            backend: root.controller.killConfirmation
        }
    }

    FadeLoader {
        objectName: "trackingInfoLayer"
        z: PanelController.Layer.TrackingInfo
        anchors.fill: parent
        shown: root.shown(PanelController.Layer.TrackingInfo)
        sourceComponent: TrackingInfoView {
            controller: root.controller
        }
    }

    FadeLoader {
        objectName: "killHistoryLayer"
        z: PanelController.Layer.KillHistory
        anchors.fill: content
        shown: root.shown(PanelController.Layer.KillHistory)
        sourceComponent: KillHistoryView {
            controller: root.controller
        }
    }

    // Like every confirmation it covers the whole panel; it appears and goes without a fade.
    FadeLoader {
        objectName: "clearHistoryLayer"
        z: PanelController.Layer.ClearHistoryConfirmation
        anchors.fill: parent
        animated: false
        shown: root.shown(PanelController.Layer.ClearHistoryConfirmation)
        sourceComponent: ClearHistoryConfirmationOverlay {
            objectName: "clearHistoryOverlay"
            backend: root.controller.clearHistory
        }
    }

    // Opens and closes at once, without a fade.
    FadeLoader {
        objectName: "labelEditorLayer"
        z: PanelController.Layer.LabelEditor
        anchors.fill: content
        animated: false
        shown: root.shown(PanelController.Layer.LabelEditor)
        sourceComponent: Editnameoverlay {
            objectName: "labelEditor"
            backend: root.controller.labelEditor
        }
    }

    // Over every layer: the corners are cut last.
    RoundedCorners {
        z: PanelController.Layer.LabelEditor + 1
        anchors.fill: parent
        visible: root.rounded
        radius: 10
    }
}
