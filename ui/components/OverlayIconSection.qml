pragma ComponentBehavior: Bound
import QtQuick
import Kestrum.Ui

// The icon section of a card: the gradient badge with a symbol, or with a picture given as content.
GradientBadge {
    id: section

    property string symbol
    default property alias picture: pictureFrame.data

    Item {
        id: pictureFrame
        anchors.centerIn: parent
        width: 48
        height: 48

        Symbol {
            anchors.centerIn: parent
            visible: section.symbol !== ""
            name: section.symbol
            size: 28
            color: Theme.white(0.9)
        }
    }
}
