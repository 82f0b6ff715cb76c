// The still of a media file, filling its frame: a sound gets a gold waveform tile, anything else the
// frame at `at` (photos their picture). Decoded off the GUI thread; the old picture stays while a new
// one loads. With a radius the still comes cut to the frame's shape with rounded corners.
import QtQuick
import Kestrune

Item {
    id: thumb
    property url url
    property real at: 0.3
    property int size: 360
    property bool audio: false
    property real radius: 0
    // The frame's shape for a rounded still, in whole points: empty until the frame is laid out.
    readonly property string shape: radius <= 0 ? ""
        : width > 0 && height > 0 ? "&w=" + Math.round(width) + "&h=" + Math.round(height) + "&r=" + radius
        : "none"

    Rectangle {
        anchors.fill: parent
        radius: thumb.radius
        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
        visible: !thumb.audio
    }
    Rectangle {
        anchors.fill: parent
        visible: thumb.audio
        radius: thumb.radius
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.35) }
            GradientStop { position: 1; color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.12) }
        }
        Text {
            anchors.centerIn: parent
            text: "\u223F"
            color: Theme.accent
            font.pixelSize: 34
            font.bold: true
        }
    }
    Image {
        id: picture
        anchors.fill: parent
        visible: !thumb.audio && status === Image.Ready
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(thumb.size, thumb.size)
        // The time is read once: a later change of `at` alone keeps the picture.
        source: thumb.audio || thumb.url.toString() === "" || thumb.shape === "none" ? ""
              : "image://thumb/" + thumb.url.toString() + "?size=" + thumb.size + "&at=" + thumb.at + thumb.shape
        cache: false
    }
}
