pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// The thin scroll bar of every scrolling page, shown only while there is more to scroll to.
T.ScrollBar {
    id: bar

    policy: T.ScrollBar.AsNeeded
    padding: 2
    // Without a size of its own the bar is laid out zero wide and never seen.
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    contentItem: Rectangle {
        implicitWidth: 5
        radius: 2.5
        color: Theme.white(bar.pressed ? 0.5 : 0.3)
        // Disabled means covered by a page or card: the bar would show at the panel's edge, beside the card.
        opacity: bar.enabled && bar.size < 1.0 ? 1 : 0
    }
}
