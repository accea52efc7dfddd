import QtQuick
import Kestrum.Ui

// Builds its content while shown and fades it in and out; the content is made afresh each time it shows.
Item {
    id: root

    property bool shown: false
    property bool animated: true
    property alias sourceComponent: loader.sourceComponent
    readonly property alias item: loader.item

    opacity: shown ? 1 : 0
    visible: opacity > 0

    Behavior on opacity {
        enabled: root.animated
        NumberAnimation { duration: Theme.fadeDuration; easing.type: Easing.InOutQuad }
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: root.visible
    }
}
