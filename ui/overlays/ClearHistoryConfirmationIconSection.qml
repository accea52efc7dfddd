import QtQuick
import Kestrum.Ui

OverlayIconSection {
    symbol: "trash.circle.fill"
    firstColor: Theme.orange
    secondColor: Theme.red
    diagonal: true
}
