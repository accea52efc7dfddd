pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestrum.Ui

// A menu entry: a symbol and a text.
T.MenuItem {
    id: item

    Accessible.name: item.text
    Accessible.onPressAction: item.triggered()

    property string symbol

    implicitWidth: row.implicitWidth + leftPadding + rightPadding
    implicitHeight: row.implicitHeight + topPadding + bottomPadding
    width: parent ? parent.width : implicitWidth
    leftPadding: 8
    rightPadding: 12
    topPadding: 5
    bottomPadding: 5

    contentItem: RowLayout {
        id: row
        spacing: 8

        Symbol {
            name: item.symbol
            size: 12
            color: "white"
        }
        PlainText {
            Layout.fillWidth: true
            text: item.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            color: "white"
        }
    }

    background: Rectangle {
        radius: 4
        color: item.highlighted ? Theme.withOpacity(Theme.blue, 0.8) : "transparent"
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
