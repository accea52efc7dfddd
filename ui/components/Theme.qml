pragma Singleton
import QtQuick
import Kestrum.Ui

// Fonts, text sizes and colours of the panel, in device-independent pixels.
QtObject {
    readonly property string fontFamily: SystemFonts.fixedFamily

    // Text styles.
    readonly property int caption2: 10
    readonly property int caption: 10
    readonly property int footnote: 10
    readonly property int subheadline: 11
    readonly property int callout: 12
    readonly property int body: 13
    readonly property int headline: 13
    readonly property int title2: 17

    // Named colours, in their dark-appearance shades.
    readonly property color blue: "#0a84ff"
    readonly property color gray: "#8e8e93"
    readonly property color green: "#30d158"
    readonly property color red: "#ff453a"
    readonly property color orange: "#ff9f0a"
    readonly property color yellow: "#ffd60a"
    readonly property color purple: "#bf5af2"

    // The stop and confirm red, and the hovered row's tint.
    readonly property color stopRed: Qt.rgba(0.76, 0.161, 0.263, 1)
    readonly property color hoverRed: Qt.rgba(194 / 255, 41 / 255, 66 / 255, 1)

    readonly property int fadeDuration: 180

    function white(opacity) { return Qt.rgba(1, 1, 1, opacity) }
    function black(opacity) { return Qt.rgba(0, 0, 0, opacity) }
    function withOpacity(color, opacity) { return Qt.rgba(color.r, color.g, color.b, opacity) }
}
