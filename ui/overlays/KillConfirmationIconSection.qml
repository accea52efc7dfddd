import QtQuick
import Kestrum.Ui

// The card's badge with the process's picture at 48 × 48.
OverlayIconSection {
    id: root

    property var port

    firstColor: Theme.red
    secondColor: Theme.orange
    diagonal: true

    PortIconView {
        anchors.fill: parent
        pid: root.port ? root.port.pid : 0
        command: root.port ? root.port.command : ""
        boxSize: 48
        rounded: false
        symbolSize: 28
        symbolColor: Theme.white(0.9)
    }
}
