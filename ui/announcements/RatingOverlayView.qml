pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// Asks for one to five stars and an optional review. While they are sent, the stars and the review wait.
AnnouncementCard {
    id: root

    property int selectedRating: 0

    component RatingIconSection: OverlayIconSection {
        symbol: "star.fill"
        firstColor: Theme.yellow
        secondColor: Theme.orange
        diagonal: true
    }

    component RatingContentSection: ColumnLayout {
        id: section

        property alias title: heading.text
        property alias reviewText: review.text
        required property int selectedRating
        required property bool isSubmitting
        readonly property Item starRow: stars

        signal rated(int stars)

        Layout.fillWidth: true
        spacing: 6

        PlainText {
            id: heading
            objectName: "titleText"
            Layout.fillWidth: true
            Layout.bottomMargin: 5
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2
            font.bold: true
            color: "white"
            wrapMode: Text.Wrap
        }

        // The stars take the focus as one control: Left and Right change the rating, 1 to 5 set it.
        FocusScope {
            id: stars
            objectName: "starRow"
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            implicitWidth: starButtons.implicitWidth
            implicitHeight: starButtons.implicitHeight
            activeFocusOnTab: true
            Accessible.role: Accessible.Slider
            Accessible.name: "Rating"
            Accessible.description: section.selectedRating + " of 5 stars"

            Keys.onPressed: event => {
                let next = -1
                if (event.key === Qt.Key_Right || event.key === Qt.Key_Up)
                    next = Math.min(5, section.selectedRating + 1)
                else if (event.key === Qt.Key_Left || event.key === Qt.Key_Down)
                    next = Math.max(1, section.selectedRating - 1)
                else if (event.key >= Qt.Key_1 && event.key <= Qt.Key_5)
                    next = event.key - Qt.Key_0
                if (next < 0)
                    return
                event.accepted = true
                if (!section.isSubmitting)
                    section.rated(next)
            }

            Rectangle {
                anchors.fill: parent
                anchors.margins: -3
                radius: 4
                color: "transparent"
                border.width: stars.activeFocus ? 2 : 0
                border.color: Theme.blue
            }

            Row {
                id: starButtons
                spacing: 12

                Repeater {
                    model: 5

                    T.AbstractButton {
                        id: star
                        required property int index
                        readonly property int value: index + 1
                        objectName: "star" + value
                        implicitWidth: 16
                        implicitHeight: 16
                        focusPolicy: Qt.NoFocus
                        Accessible.name: value === 1 ? "1 star" : value + " stars"
                        Accessible.onPressAction: star.clicked()
                        onClicked: {
                            if (!section.isSubmitting)
                                section.rated(star.value)
                        }

                        contentItem: Symbol {
                            name: star.value <= section.selectedRating ? "star.fill" : "star"
                            size: 16
                            color: star.value <= section.selectedRating ? Theme.yellow : Theme.white(0.4)
                        }

                        HoverHandler {
                            cursorShape: section.isSubmitting ? Qt.ArrowCursor : Qt.PointingHandCursor
                        }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            PlainText {
                text: "Review (optional)"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.white(0.6)
            }
            CardTextEditor {
                id: review
                objectName: "reviewText"
                Layout.fillWidth: true
                Layout.minimumHeight: 60
                Layout.maximumHeight: 100
                Layout.preferredHeight: Math.min(100, Math.max(60, editor.implicitHeight))
                enabled: !section.isSubmitting
                accessibleName: "Review (optional)"
                radius: 6
                color: Theme.white(0.1)
                border.color: Theme.white(0.2)
                textPadding: 8
                fontSize: Theme.caption
            }
        }
    }

    RatingIconSection {}

    RatingContentSection {
        id: content
        visible: !root.backend.succeeded
        title: root.backend.title
        selectedRating: root.selectedRating
        isSubmitting: root.backend.busy
        onRated: stars => root.selectedRating = stars
    }

    CardActionRow {
        visible: !root.backend.succeeded
        Layout.fillWidth: true
        backend: root.backend
        actionText: root.backend.actionText
        dismissable: root.backend.dismissable
        lockWhileBusy: false
        actionColor: "white"
        actionTextColor: "black"
        onConfirm: root.backend.submitRating(root.selectedRating, content.reviewText)
    }

    CardSuccessContent {
        visible: root.backend.succeeded
        submitMessage: root.backend.submitMessage
    }
}
