// A video's picture on its card or row: the frame at one second of its newest rendered version, else its
// first picture, else the film placeholder. The pictures load off the GUI thread.
import QtQuick
import Kestrune
import "../components"

Rectangle {
    id: picture

    property url latestRender
    property url thumb
    /// The longer side to decode at, in pixels.
    property int size: 360

    readonly property bool hasRender: latestRender.toString().length > 0
    readonly property bool hasThumb: thumb.toString().length > 0

    color: hasRender || hasThumb ? Theme.fieldFill : Theme.card
    clip: true
    Image {
        objectName: "videoPictureImage"
        anchors.fill: parent
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: picture.size
        sourceSize.height: picture.size
        source: picture.hasRender ? "image://thumb/" + picture.latestRender.toString() + "?size=" + picture.size + "&at=1"
              : picture.hasThumb ? picture.thumb : ""
    }
    Symbol {
        anchors.centerIn: parent
        visible: !picture.hasRender && !picture.hasThumb
        name: "play.rectangle.fill"
        color: Theme.secondary
        size: Math.min(28, picture.height / 3)
    }
}
