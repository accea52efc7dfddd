pragma ComponentBehavior: Bound
import QtQuick
import Kestrum.Ui

// What every announcement card shares: the full-area card, the keyboard (Escape is "Cancel" where it shows),
// and the first field or button taking the focus as the card opens.
OverlayCard {
    id: root

    required property AnnouncementBackend backend
    // Focused as the card opens; by default its first button.
    property Item initialFocus

    Accessible.role: Accessible.Dialog
    Accessible.name: backend.title

    Keys.onEscapePressed: event => {
        if (root.backend.dismissable && !root.backend.succeeded) {
            root.backend.close()
            event.accepted = true
        }
    }

    Component.onCompleted: {
        if (root.initialFocus)
            root.initialFocus.forceActiveFocus(Qt.ActiveWindowFocusReason)
        else
            root.forceActiveFocus()
    }
}
