pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Pinned under the settings: the donation page and "Quit".
Rectangle {
    id: root

    required property SettingsBackend backend

    color: Theme.black(0.8)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        CustomOverlayButton {
            objectName: "coffeeButton"
            text: "Buy Me a Coffee"
            color: Theme.yellow
            textColor: Theme.black(0.85)
            font.pixelSize: 12
            onClicked: root.backend.openLink("donation")
        }
        CustomOverlayButton {
            objectName: "quitButton"
            text: "Quit"
            color: Theme.stopRed
            textColor: "white"
            font.pixelSize: 12
            onClicked: root.backend.quit()
        }
    }
}
