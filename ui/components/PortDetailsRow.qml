pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// A port's number, pid and command in small print, under the cards that act on one port.
RowLayout {
    id: root

    // A PortInfo, or undefined while there is none.
    property var port

    spacing: 5

    Symbol {
        name: "info.circle.fill"
        size: 14
        color: "white"
    }

    Repeater {
        model: [
            { label: "Port:", value: root.port ? String(root.port.port) : "" },
            { label: "PID:", value: root.port ? (root.port.pid > 0 ? String(root.port.pid) : "hidden") : "" },
            { label: "Command:", value: root.port ? (root.port.command !== "" ? root.port.command : "unknown") : "" },
        ]

        RowLayout {
            id: detail
            required property var modelData
            spacing: 4
            Layout.fillWidth: modelData.label === "Command:"

            PlainText {
                text: detail.modelData.label
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.white(0.5)
            }
            PlainText {
                objectName: "detailValue"
                Layout.fillWidth: true
                text: detail.modelData.value
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.white(0.8)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
