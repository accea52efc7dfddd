import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// Port, pid and command in small print.
RowLayout {
    id: root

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
            { label: "PID:", value: root.port ? String(root.port.pid) : "" },
            { label: "Command:", value: root.port ? root.port.command : "" },
        ]

        RowLayout {
            required property var modelData
            spacing: 4
            Layout.fillWidth: modelData.label === "Command:"

            Text {
                text: parent.modelData.label
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.white(0.5)
            }
            Text {
                Layout.fillWidth: true
                text: parent.modelData.value
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.white(0.8)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
