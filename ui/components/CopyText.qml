pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// A short text that copies something when clicked, with a tip saying what; reached with Tab like a button.
T.AbstractButton {
    id: control

    property string tip
    property alias color: label.color

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    padding: 0
    Accessible.name: control.tip
    Accessible.onPressAction: if (control.enabled) control.clicked()

    contentItem: PlainText {
        id: label
        text: control.text
        font: control.font
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    HoverTip {
        visible: hover.hovered
        text: control.tip
    }
    FocusRing {
        visible: control.visualFocus
    }
}
