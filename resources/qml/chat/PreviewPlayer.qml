// One rendered movie in a portrait 9:16 box: a player with its own controls when there is a movie (made
// afresh each time the view is created; it never starts by itself), else the first still with a play
// sign, else black. The caller sets the height.
import QtQuick
import QtQuick.Controls
import QtMultimedia
import Kestrune
import "../components"

Item {
    id: root

    property string video
    property var thumbs: []

    implicitHeight: 380
    Accessible.name: "Video preview"

    Rectangle {
        id: box
        anchors.centerIn: parent
        height: Math.min(parent.height, parent.width / 0.5625)
        width: height * 0.5625
        color: "black"
        clip: true

        Thumb {
            anchors.fill: parent
            visible: root.video === "" && root.thumbs.length > 0
            url: root.thumbs.length > 0 ? root.thumbs[0] : ""
            Symbol {
                anchors.centerIn: parent
                name: "play.fill"
                size: Theme.largeTitle
                color: Qt.rgba(1, 1, 1, 0.9)
            }
        }
        Loader {
            anchors.fill: parent
            active: root.video !== ""
            sourceComponent: playerComponent
        }
    }

    Component {
        id: playerComponent
        Item {
            FreshAtEndPlayer {
                id: player
                movie: root.video
                videoOutput: output
                audioOutput: AudioOutput {}
            }
            VideoOutput {
                id: output
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectFit
            }
            // The player's controls: play or pause, the position, and the time.
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 40
                color: Qt.rgba(0, 0, 0, 0.45)
                Row {
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    AbstractButton {
                        objectName: "playPause"
                        width: 24
                        height: 24
                        Accessible.name: player.playbackState === MediaPlayer.PlayingState ? "Pause" : "Play"
                        contentItem: Symbol {
                            name: player.playbackState === MediaPlayer.PlayingState ? "stop.fill" : "play.fill"
                            color: "white"
                        }
                        onClicked: player.playbackState === MediaPlayer.PlayingState ? player.pause() : player.play()
                    }
                    Slider {
                        objectName: "scrubber"
                        width: parent.width - 24 - 8 - 8 - timeText.width
                        height: 24
                        from: 0
                        to: Math.max(1, player.duration)
                        value: player.position
                        enabled: player.seekable
                        Accessible.name: "Position"
                        onMoved: player.position = value
                    }
                    Text {
                        id: timeText
                        anchors.verticalCenter: parent.verticalCenter
                        text: {
                            const s = Math.round(player.position / 1000)
                            return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0")
                        }
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                    }
                }
            }
        }
    }
}
