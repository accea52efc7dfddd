pragma ComponentBehavior: Bound
import QtQuick

// Stands where a blur backdrop would be: no compositor blur is portable, so a translucent dark layer.
Rectangle {
    // Kept for the callers that name them; the layer looks the same for every material.
    property int material: 13
    property int blendingMode: 0

    color: Qt.rgba(0.11, 0.11, 0.12, 0.55)
}
