// How far the render has come, as a thin bar of the theme's colours.
import QtQuick
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: bar

    property real value: 0
    property color tint: Theme.accent

    Layout.fillWidth: true
    implicitHeight: 4
    radius: 2
    color: Theme.hairline
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Rendering"
    Rectangle {
        width: parent.width * Math.max(0, Math.min(1, bar.value))
        height: parent.height
        radius: parent.radius
        color: bar.tint
    }
}
