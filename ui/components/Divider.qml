pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrum.Ui

// A hairline across the column.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.white(0.2)
}
