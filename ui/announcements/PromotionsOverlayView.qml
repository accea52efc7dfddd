pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// A promotion: its picture, its text, and a button that opens its secure link.
AnnouncementCard {
    id: root

    // The picture as it loads: a spinner, the picture, a placeholder when it failed, sparkles without one.
    component PromotionsOverlayImageSection: Item {
        id: section

        required property PromotionPicture picture
        property real maxHeight: 150
        readonly property real pictureHeight: pictureView.implicitWidth > 0
            ? width * pictureView.implicitHeight / pictureView.implicitWidth : 0

        Layout.fillWidth: true
        Layout.minimumHeight: 100
        Layout.maximumHeight: maxHeight
        Layout.preferredHeight: section.picture.status === PromotionPicture.Status.Ready
            ? Math.max(100, Math.min(maxHeight, pictureHeight)) : 100

        LoadingIndicator {
            objectName: "pictureLoading"
            width: implicitWidth
            height: implicitHeight
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: section.picture.status === PromotionPicture.Status.Loading
        }
        PictureView {
            id: pictureView
            objectName: "pictureView"
            anchors.fill: parent
            visible: section.picture.status === PromotionPicture.Status.Ready
            image: section.picture.image
        }
        Symbol {
            objectName: "picturePlaceholder"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: section.picture.status === PromotionPicture.Status.Failed
            name: "photo"
            size: 48
            color: Theme.white(0.5)
        }
        Symbol {
            objectName: "pictureSparkles"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: section.picture.status === PromotionPicture.Status.None
            name: "sparkles"
            size: 48
            color: Theme.purple
        }
    }

    PromotionsOverlayImageSection {
        picture: root.backend.picture
    }

    CardTitleSection {
        title: root.backend.title
        message: root.backend.message
    }

    CardActionRow {
        id: actions
        Layout.fillWidth: true
        backend: root.backend
        actionText: root.backend.actionText
        dismissable: root.backend.dismissable
        lockWhileBusy: false
        actionColor: "white"
        actionTextColor: "black"
        onConfirm: root.backend.openLink()
    }
}
