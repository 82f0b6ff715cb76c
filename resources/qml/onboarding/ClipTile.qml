// One raw clip of the raw-to-reel scene: a gradient tile with its symbol and, in the grid, its length.
import QtQuick
import Kestrune

Rectangle {
    id: tile

    property var clip
    property bool badge: true

    radius: 12
    clip: true
    gradient: Gradient {
        orientation: Gradient.Vertical
        GradientStop { position: 0; color: tile.clip ? tile.clip.a : "grey" }
        GradientStop { position: 1; color: tile.clip ? tile.clip.b : "black" }
    }
    Text {
        anchors.centerIn: parent
        text: tile.clip ? tile.clip.icon : ""
        color: Qt.rgba(1, 1, 1, 0.85)
        font.pixelSize: tile.width * 0.32
    }
    Text {
        visible: tile.badge
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        padding: 5
        text: tile.clip ? tile.clip.length : ""
        color: "white"
        font.family: Theme.fontFamily
        font.pixelSize: 9
        font.bold: true
    }
}
