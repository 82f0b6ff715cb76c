// A still read from a file, filling the frame the caller gives (cropped, aspect kept); the faint fill
// when there is none or it does not decode.
import QtQuick
import Kestrune

Rectangle {
    id: thumb

    property string url

    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
    clip: true
    Image {
        anchors.fill: parent
        source: thumb.url
        visible: status === Image.Ready
        asynchronous: true
        cache: false
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: Math.max(1, thumb.width * 2)
    }
}
