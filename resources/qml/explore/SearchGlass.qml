// The magnifying glass of the search views, drawn (the fonts' glyph for it is a small mark): a ring and its
// handle, `size` pixels square.
import QtQuick
import Kestrune

Item {
    id: glass

    property real size: 15
    property color color: Theme.secondary

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        width: glass.size * 0.73
        height: width
        radius: width / 2
        color: "transparent"
        border.width: Math.max(1.5, glass.size * 0.08)
        border.color: glass.color
    }
    Rectangle {
        x: glass.size * 0.57
        y: glass.size * 0.53
        width: glass.size * 0.4
        height: Math.max(2, glass.size * 0.1)
        radius: height / 2
        rotation: 45
        transformOrigin: Item.Left
        color: glass.color
    }
}
