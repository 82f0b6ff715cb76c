// The picture of a project file: photos load in the background at the size shown; videos and recordings
// show their kind on a dark tile.
import QtQuick
import Kestrune

Rectangle {
    id: thumb

    property string file
    property string kind: "Video"
    property int corner: 10

    anchors.fill: parent
    radius: corner
    color: file === "" ? Theme.card : (kind === "Audio" ? Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.07) : "#202024")
    clip: true
    Image {
        anchors.fill: parent
        visible: thumb.kind === "Photo" && thumb.file !== ""
        source: visible ? "file://" + thumb.file : ""
        asynchronous: true
        // Not kept in the process-wide picture cache: a project's pictures come and go with its screen.
        cache: false
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: 256
        sourceSize.height: 256
    }
    Text {
        anchors.centerIn: parent
        visible: thumb.file !== "" && thumb.kind !== "Photo"
        text: thumb.kind === "Audio" ? "♪" : "▶"
        textFormat: Text.PlainText
        color: thumb.kind === "Audio" ? Theme.secondary : "white"
        opacity: 0.8
        font.pixelSize: Math.max(12, Math.min(thumb.width, thumb.height) * 0.3)
    }
}
