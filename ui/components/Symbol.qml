pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window

// A named symbol, drawn from the icon theme or our artwork and tinted; `size` is the symbol's font size.
Item {
    id: root

    property string name
    property color color: "white"
    // Two-colour symbols carry their own colours.
    property bool tinted: true
    property real size: 16

    implicitWidth: size
    implicitHeight: size

    Image {
        anchors.centerIn: parent
        width: root.size
        height: root.size
        sourceSize.width: Math.ceil(root.size * Screen.devicePixelRatio)
        sourceSize.height: Math.ceil(root.size * Screen.devicePixelRatio)
        source: root.name === "" ? "" : "image://symbol/" + root.name + (root.tinted ? "/" + root.color : "")
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
