// A style's sample clip, without sound and over and over while the view shows, filling its frame (cut to
// it, with rounded corners of `radius`). The clip plays from its local copy once fetched; until then, and
// when it cannot be had or read, the view is clear and what the caller lays under it (the style's still)
// shows.
import QtQuick
import Kestrune

Item {
    id: preview

    /// The clip's address; empty: nothing plays.
    property string url
    property real radius: 0
    /// Whether the clip's pictures are showing.
    readonly property bool playing: video.showing

    objectName: "loopingPreview"

    SampleClip {
        id: sampleClip
        url: preview.url
    }

    SampleVideo {
        id: video
        objectName: "loopingPreviewVideo"
        anchors.fill: parent
        radius: preview.radius
        // Only while shown: a closed sheet or a page left stops its clips.
        source: preview.visible ? sampleClip.file : ""
        visible: showing
    }
}
