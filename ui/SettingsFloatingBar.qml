import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// Pinned under the settings: the donation page and "Quit".
Rectangle {
    id: root

    required property PanelController controller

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
            onClicked: root.controller.openLink("donation")
        }
        CustomOverlayButton {
            objectName: "quitButton"
            text: "Quit"
            color: Theme.stopRed
            textColor: "white"
            font.pixelSize: 12
            onClicked: root.controller.quit()
        }
    }
}
