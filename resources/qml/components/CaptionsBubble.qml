// The captions symbol, drawn (the fonts have no glyph for it): the outline of a rounded speech bubble with
// its tail at the lower left, holding two lines of caption words, `size` pixels wide.
import QtQuick
import Kestrune

Item {
    id: bubble

    property real size: 20
    property color color: Theme.text

    readonly property real stroke: Math.max(1, size * 0.09)

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        id: body
        y: bubble.size * 0.08
        width: bubble.size
        height: bubble.size * 0.7
        radius: bubble.size * 0.22
        color: "transparent"
        border.width: bubble.stroke
        border.color: bubble.color
    }
    // The tail: the lower corner of a square outline turned on its corner, under the bubble's edge.
    Item {
        x: bubble.size * 0.14
        y: body.y + body.height - bubble.stroke
        width: bubble.size * 0.36
        height: bubble.size * 0.24
        clip: true
        Rectangle {
            width: parent.width / Math.SQRT2
            height: width
            x: (parent.width - width) / 2
            y: -height / 2
            rotation: 45
            color: "transparent"
            border.width: bubble.stroke
            border.color: bubble.color
        }
    }
    // Two lines of words: a short word then a long one, a long word then a short one (left edge, width, line).
    Repeater {
        model: [[0.22, 0.16, 0], [0.47, 0.31, 0], [0.22, 0.31, 1], [0.62, 0.16, 1]]
        Rectangle {
            required property var modelData
            x: bubble.size * modelData[0]
            y: body.y + body.height * (modelData[2] === 0 ? 0.37 : 0.63) - height / 2
            width: bubble.size * modelData[1]
            height: bubble.stroke
            radius: height / 2
            color: bubble.color
        }
    }
}
