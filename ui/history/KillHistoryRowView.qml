pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// One stopped port: its command, pid and port.
Rectangle {
    id: row

    required property var record

    implicitHeight: column.implicitHeight + 20
    radius: 8
    color: Theme.white(0.06)
    border.color: Theme.white(0.1)
    border.width: 1
    Accessible.role: Accessible.ListItem
    Accessible.name: row.record.command + ", port " + row.record.port + ", pid " + row.record.pid

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 2

        PlainText {
            Layout.fillWidth: true
            text: row.record.command
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
            color: "white"
            elide: Text.ElideRight
        }
        RowLayout {
            spacing: 12
            PlainText {
                text: "PID: " + row.record.pid
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.white(0.7)
            }
            PlainText {
                text: "Port: " + row.record.port
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.white(0.7)
            }
        }
    }
}
