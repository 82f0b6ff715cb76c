// The media viewer over the whole window: a photo fitted to the window (small ones enlarged), or a movie
// or a sound in a player with its controls; the close button at the top right. Closing pauses the player.
// An HDR movie waits on its standard-range still while its standard-range copy is made.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Kestrune
import "../components"

Popup {
    id: viewer
    property url url
    readonly property string path: url.toString().replace(/^file:\/\//, "")
    readonly property string kind: {
        const ext = viewer.path.split(".").pop().toLowerCase()
        if (["jpg", "jpeg", "png", "heic", "heif", "gif", "tif", "tiff", "webp", "avif", "dng", "bmp"].includes(ext)) return "photo"
        if (["m4a", "mp3", "wav", "aif", "aiff", "caf", "flac", "aac", "ogg", "opus"].includes(ext)) return "audio"
        return "video"
    }
    readonly property alias player: player
    readonly property alias playerSource: playerSource

    objectName: "mediaViewer"
    parent: Overlay.overlay
    x: 0; y: 0
    width: parent ? parent.width : 800
    height: parent ? parent.height : 600
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: "black" }

    // (Only a playing player: Qt's FFmpeg player, paused once stopped, seeks to its start.)
    onClosed: if (player.playbackState === MediaPlayer.PlayingState) player.pause()

    // What the player plays: the file, or its standard-range copy once made; playback starts when it is known.
    PlayerSource {
        id: playerSource
        objectName: "viewerSource"
        url: viewer.kind !== "photo" && viewer.opened ? viewer.url : ""
        onPlayableChanged: if (viewer.opened && playable.toString() !== "") { player.movie = playable; player.play() }
    }

    contentItem: Item {
        Image {
            objectName: "viewerPhoto"
            anchors.fill: parent
            visible: viewer.kind === "photo"
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            sourceSize: Qt.size(2400, 2400)
            source: viewer.kind === "photo" && viewer.opened ? "image://thumb/" + viewer.url.toString() + "?size=2400&at=0.3" : ""
        }

        FreshAtEndPlayer {
            id: player
            objectName: "viewerPlayer"
            videoOutput: video
            // Without a sound device the player plays the picture alone (Qt 6.4's FFmpeg backend fails on
            // an output without a device).
            audioOutput: devices.audioOutputs.length > 0 ? audio : null
        }
        AudioOutput { id: audio }
        MediaDevices { id: devices }
        VideoOutput {
            id: video
            anchors.fill: parent
            anchors.bottomMargin: controls.height
            visible: viewer.kind !== "photo"
        }
        // While the player waits for its file: the movie's still and a working mark.
        Image {
            objectName: "viewerStill"
            anchors.fill: video
            visible: viewer.kind === "video" && playerSource.preparing
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            sourceSize: Qt.size(1280, 1280)
            source: visible ? "image://thumb/" + viewer.url.toString() + "?size=1280&at=0.3" : ""
        }
        Spinner {
            objectName: "viewerPreparing"
            anchors.centerIn: video
            visible: playerSource.preparing
            color: "white"
            implicitWidth: 28; implicitHeight: 28
        }
        Text {
            anchors.centerIn: video
            visible: viewer.kind === "audio"
            text: "\u223F"
            color: Theme.accent
            font.pixelSize: 60
        }

        // The player's controls: play and pause, the position, the time.
        RowLayout {
            id: controls
            visible: viewer.kind !== "photo"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            height: visible ? 40 : 0
            spacing: 12
            Button {
                id: playPause
                objectName: "viewerPlayPause"
                Accessible.name: player.playbackState === MediaPlayer.PlayingState ? "Pause" : "Play"
                focusPolicy: Qt.StrongFocus
                implicitWidth: 40; implicitHeight: 40
                onClicked: player.playbackState === MediaPlayer.PlayingState ? player.pause() : player.play()
                contentItem: Text {
                    text: player.playbackState === MediaPlayer.PlayingState ? "\u275A\u275A" : "\u25B6"
                    color: "white"
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle { radius: 20; color: Qt.rgba(1, 1, 1, playPause.down ? 0.3 : 0.15) }
            }
            Slider {
                id: scrub
                objectName: "viewerPosition"
                Accessible.name: "Position"
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, player.duration)
                value: player.position
                enabled: player.seekable
                onMoved: player.position = value
            }
            Text {
                objectName: "viewerTime"
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                text: {
                    const t = s => Math.floor(s / 60) + ":" + String(Math.floor(s % 60)).padStart(2, "0")
                    return t(Math.round(player.position / 1000)) + " / " + t(Math.round(player.duration / 1000))
                }
            }
        }

        Button {
            id: close
            objectName: "viewerClose"
            Accessible.name: "Close"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 16
            implicitWidth: 38; implicitHeight: 38
            focusPolicy: Qt.StrongFocus
            onClicked: viewer.close()
            contentItem: Text {
                text: "\u2715"
                color: "white"
                font.pixelSize: 15
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle { radius: 19; color: Qt.rgba(0, 0, 0, 0.6); border.width: close.visualFocus ? 2 : 0; border.color: Theme.accent }
        }
    }
}
