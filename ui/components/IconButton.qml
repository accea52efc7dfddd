pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Kestrum.Ui

// A borderless button that is only a symbol.
T.Button {
    id: control

    property string symbol
    property color symbolColor: "white"
    property bool tinted: true
    property real size: 16
    property string tip

    implicitWidth: size + 2
    implicitHeight: size + 2
    padding: 0
    opacity: enabled ? (down ? 0.7 : 1.0) : 0.4
    // A screen reader reads the tip: the symbol alone says nothing.
    Accessible.name: control.tip
    // Qt 6.4 offers Press over AT-SPI but does nothing with it unless handled.
    Accessible.onPressAction: if (control.enabled) control.clicked()

    contentItem: Symbol {
        name: control.symbol
        color: control.symbolColor
        tinted: control.tinted
        size: control.size
    }
    background: null

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    HoverTip {
        visible: control.tip !== "" && hover.hovered
        text: control.tip
    }
    FocusRing {
        visible: control.visualFocus
    }
}
