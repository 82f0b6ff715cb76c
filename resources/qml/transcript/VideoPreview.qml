// The video beside the transcript: the player's picture in the edit's proportions, a play sign while
// nothing is loaded, a working mark while the movie is prepared, a badge that tells where the picture comes
// from; a click plays or pauses. Under it the player bar: play or pause, the playhead's clock, and the
// render's progress while no movie matches.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Kestrune
import "../components"

ColumnLayout {
    id: preview

    required property var screen
    property real maximumHeight: 440

    spacing: 8

    Rectangle {
        id: frame
        objectName: "videoFrame"
        Layout.alignment: Qt.AlignHCenter
        readonly property real aspect: preview.screen.model.aspect > 0 ? preview.screen.model.aspect : 0.5625
        Layout.preferredHeight: Math.min(preview.maximumHeight, preview.width / aspect)
        Layout.preferredWidth: Layout.preferredHeight * aspect
        color: "black"
        radius: 14
        clip: true

        VideoOutput {
            id: video
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectFit
            Component.onCompleted: preview.screen.player.setVideoOutput(video)
        }
        Symbol {
            anchors.centerIn: parent
            visible: preview.screen.player.sourceKind === "none"
            name: "play.fill"
            size: 28
            color: Qt.rgba(1, 1, 1, 0.85)
        }
        // While the movie to play is prepared (an HDR clip's standard-range copy being made).
        Spinner {
            objectName: "videoPreparing"
            anchors.centerIn: parent
            visible: preview.screen.player.preparing
            color: "white"
            implicitWidth: 28; implicitHeight: 28
        }
        Rectangle {
            objectName: "sourceBadge"
            visible: preview.screen.badge !== ""
            x: 8; y: 8
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.55)
            width: badgeText.implicitWidth + 16
            height: badgeText.implicitHeight + 8
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: preview.screen.badge
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption - 1
                font.weight: Font.Bold
                color: "white"
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: preview.screen.togglePlayback()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        RoundIcon {
            objectName: "transcriptPlay"
            size: 34
            fill: 0
            symbol: preview.screen.player.playing ? "pause.fill" : "play.fill"
            Accessible.name: preview.screen.player.playing ? "Pause" : "Play"
            background: Rectangle { radius: width / 2; color: Theme.card }
            onClicked: preview.screen.togglePlayback()
        }
        Text {
            objectName: "transcriptPlayTime"
            text: preview.screen.playTime
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "renderNote"
            visible: text !== ""
            text: preview.screen.renderNote
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
    }
}
