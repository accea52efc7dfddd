pragma ComponentBehavior: Bound
import QtQuick

// Stands where a blur backdrop would be: no compositor blur is portable, so a translucent dark layer.
Rectangle {
    color: Qt.rgba(0.11, 0.11, 0.12, 0.55)
}
