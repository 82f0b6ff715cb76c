// The background removal skill's picture: one of the user's own thumbnails with a person, untouched left of a
// divider that swings back and forth and cut out over blue right of it; drawn art (a room, the blue backdrop)
// until such a thumbnail is found.
import QtQuick
import Kestrune
import "../components"

Item {
    id: tile

    readonly property var model_: App.makeRemoveBackgroundTile()
    property real split: 0.5
    /// The corners of the picture, as the other Explore tiles have them.
    property real radius: 14

    objectName: "removeBackgroundTilePicture"
    clip: true
    Component.onCompleted: model_.loadSample()

    // Tied to the clock, not to when the tile showed: one full swing every 4.4 s, between 30 % and 70 %.
    FrameAnimation {
        running: tile.visible
        onTriggered: tile.split = 0.5 + 0.2 * Math.sin(2 * Math.PI * (Date.now() / 1000) / 4.4)
    }

    component Placeholder: Item {
        property bool cutout
        Rectangle {
            anchors.fill: parent
            radius: tile.radius
            gradient: Gradient {
                GradientStop { position: 0; color: cutout ? Qt.rgba(0.25, 0.47, 1.0, 1) : Qt.rgba(0.55, 0.66, 0.62, 1) }
                GradientStop { position: 1; color: cutout ? Qt.rgba(0.12, 0.27, 0.85, 1) : Qt.rgba(0.38, 0.33, 0.27, 1) }
            }
        }
        // The room: a sofa and a floor lamp behind the person.
        Rectangle {
            visible: !cutout
            x: parent.width / 2 + 34 - 30; y: parent.height / 2 + 54 - 14
            width: 60; height: 28; radius: 8
            color: Qt.rgba(0, 0, 0, 0.18)
        }
        Rectangle {
            visible: !cutout
            x: parent.width / 2 - 46 - 3; y: parent.height / 2 + 30 - 40
            width: 6; height: 80
            color: Qt.rgba(0, 0, 0, 0.18)
        }
        // The person.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 30
            width: 80; height: 86
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 34; height: 34; radius: 17
                color: cutout ? "white" : Qt.rgba(0.95, 0.95, 0.95, 1)
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width; height: 46; radius: 23
                color: cutout ? "white" : Qt.rgba(0.95, 0.95, 0.95, 1)
            }
        }
    }

    Placeholder { anchors.fill: parent; cutout: true; visible: !tile.model_.hasSample }
    StillPicture {
        objectName: "removeBackgroundTileAfter"
        anchors.fill: parent
        visible: tile.model_.hasSample
        image: tile.model_.after
        radius: tile.radius
    }
    Item {
        width: tile.width * tile.split
        height: tile.height
        clip: true
        Placeholder { width: tile.width; height: tile.height; cutout: false; visible: !tile.model_.hasSample }
        StillPicture {
            objectName: "removeBackgroundTileBefore"
            width: tile.width
            height: tile.height
            visible: tile.model_.hasSample
            image: tile.model_.before
            radius: tile.radius
        }
    }
    Rectangle {
        x: tile.width * tile.split - 1
        width: 2
        height: tile.height
        color: "white"
    }
}
