// A style's sample clip, muted and looping for as long as the view lives, filling its frame (cropped).
// The clip plays from its local copy once fetched; until then, and when it cannot be had or played, the
// view is clear and what the caller lays under it (the style's still) shows.
import QtQuick
import QtMultimedia
import Kestrune

Item {
    id: preview

    /// The clip's address; empty: nothing plays.
    property string url
    /// The frame's rounded corners, and the colour around the frame that covers the clip's square corners
    /// (the scene graph cannot clip a video to a rounded shape).
    property real radius: 0
    property color surround: "transparent"
    /// Whether the clip's pictures are showing.
    readonly property bool playing: loader.item !== null && loader.item.showing

    objectName: "loopingPreview"

    SampleClip {
        id: clip
        url: preview.url
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: clip.file.toString() !== ""
        sourceComponent: Item {
            readonly property bool showing: player.error === MediaPlayer.NoError && player.hasVideo
                                            && player.playbackState === MediaPlayer.PlayingState
            visible: showing
            MediaPlayer {
                id: player
                objectName: "loopingPreviewPlayer"
                source: clip.file
                loops: MediaPlayer.Infinite
                videoOutput: output
                // No audio output: the sample plays without sound.
                Component.onCompleted: play()
                onSourceChanged: play()
            }
            VideoOutput {
                id: output
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectCrop
            }
            Item {
                anchors.fill: parent
                clip: true
                visible: preview.radius > 0
                Rectangle {
                    readonly property real band: preview.radius
                    anchors.fill: parent
                    anchors.margins: -band
                    radius: preview.radius + band
                    color: "transparent"
                    border.width: band
                    border.color: preview.surround
                }
            }
        }
    }
}
