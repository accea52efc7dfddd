pragma ComponentBehavior: Bound
import QtQuick
import Kestrum.Ui

// Builds its content while shown and fades it in and out; the content is made afresh each time it shows.
Loader {
    id: root

    property bool shown: false
    property bool animated: true

    opacity: shown ? 1 : 0
    visible: opacity > 0
    active: visible

    Behavior on opacity {
        enabled: root.animated
        NumberAnimation { duration: Theme.fadeDuration; easing.type: Easing.InOutQuad }
    }
}
