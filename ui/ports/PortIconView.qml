pragma ComponentBehavior: Bound
import QtQuick
import Kestrum.Ui

// The process's picture: a box for a container's port, else its desktop application's icon, else our artwork for
// the command, else a terminal.
Item {
    id: root

    required property var pid
    required property string command
    property real boxSize: 20
    // The card shows the picture whole; the row clips it to a rounded square.
    property bool rounded: true
    property real symbolSize: 13
    property color symbolColor: Theme.white(0.6)
    // "container" draws the box; the proxy's own picture would say nothing about what listens.
    property string ownerKind: "process"

    readonly property bool isContainer: ownerKind === "container"
    readonly property bool hasApplicationIcon: !isContainer && IconLookup.hasApplicationIcon(pid)
    readonly property string artwork: hasApplicationIcon ? ""
        : isContainer ? (IconLookup.hasArtwork("IconContainer") ? "IconContainer" : "")
        : IconLookup.iconName(command)
    // The provider rounds an application's icon; our artwork is drawn rounded already.
    readonly property string source: hasApplicationIcon ? IconLookup.applicationIconUrl(pid, rounded)
                                     : artwork !== "" ? IconLookup.artworkUrl(artwork) : ""

    implicitWidth: boxSize
    implicitHeight: boxSize

    Image {
        id: picture
        objectName: root.isContainer ? "containerIcon" : "processIcon"
        anchors.fill: parent
        visible: root.source !== ""
        source: root.source
        sourceSize.width: Math.ceil(root.boxSize * 2)
        sourceSize.height: Math.ceil(root.boxSize * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    Symbol {
        anchors.centerIn: parent
        visible: root.source === ""
        name: root.isContainer ? "shippingbox.fill" : "terminal.fill"
        size: root.symbolSize
        color: root.symbolColor
    }
}
