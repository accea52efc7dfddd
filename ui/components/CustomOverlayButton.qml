pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// The card button: a caption label on a rounded fill, sharing its row equally with its neighbours.
T.Button {
    id: control

    property color color: Theme.withOpacity(Theme.gray, 0.6)
    property color textColor: "white"

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 8
    font.family: Theme.fontFamily
    font.pixelSize: Theme.caption
    scale: control.down ? 0.95 : 1.0
    opacity: control.enabled ? 1.0 : 0.5

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 6
        color: control.color
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
