pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The first-use greeting: asks for the name notifications carry. "Begin" (or Return) stores it once it is
// not blank, and the start-up loader follows.
OverlayCard {
    id: root

    required property StartupBackend backend
    required property Settings settings
    property string userName

    function begin() {
        root.backend.begin(root.userName)
    }

    Component.onCompleted: {
        userName = TextRules.cleanName(settings.userName.trim())
        backend.welcomeAppeared()
    }

    // The field takes the focus a moment after the screen shows.
    Timer {
        interval: 300
        running: true
        onTriggered: field.forceActiveFocus(Qt.ActiveWindowFocusReason)
    }

    component WelcomeImageSection: Image {
        objectName: "welcomeLogo"
        Layout.preferredWidth: 48
        Layout.preferredHeight: 48
        source: "qrc:/kestrum/logo-color.svg"
        sourceSize.width: 96
        sourceSize.height: 96
        fillMode: Image.PreserveAspectFit
        smooth: true
    }

    WelcomeImageSection {}

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2

        PlainText {
            objectName: "welcomeTitle"
            Layout.bottomMargin: 2
            text: "Welcome to Kestrum"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title2
            font.bold: true
            color: "white"
        }
        PlainText {
            Layout.bottomMargin: 10
            text: "What should we call you?"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            color: Theme.white(0.8)
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: field.implicitHeight + 16
            radius: 6
            color: Theme.white(0.2)
            border.width: 1
            border.color: Theme.white(0.3)

            PanelTextField {
                id: field
                objectName: "welcomeNameField"
                anchors.fill: parent
                anchors.margins: 8
                placeholderText: "Enter your name"
                font.pixelSize: Theme.body
                text: root.userName
                Accessible.name: "Your name"
                // Kept to what notifications can carry, as on the settings page.
                onTextEdited: {
                    const cleaned = TextRules.cleanName(text)
                    if (cleaned !== text)
                        text = cleaned
                    root.userName = cleaned
                }
                onAccepted: root.begin()
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        T.Button {
            id: beginButton
            objectName: "beginButton"
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            Layout.fillWidth: true
            text: "Begin"
            enabled: root.userName.trim() !== ""
            opacity: enabled ? 1.0 : 0.6
            padding: 8
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            font.family: Theme.fontFamily
            font.pixelSize: 12
            onClicked: root.begin()
            Keys.onReturnPressed: root.begin()
            Keys.onEnterPressed: root.begin()

            contentItem: PlainText {
                text: beginButton.text
                font: beginButton.font
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 6
                color: Theme.stopRed
                border.width: beginButton.visualFocus ? 2 : 0
                border.color: Theme.blue
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
