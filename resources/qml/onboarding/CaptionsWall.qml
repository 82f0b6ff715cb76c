// The tour's captions picture: a wall of the caption styles that have sample videos, in three columns
// gliding up and down in opposite directions, faded at the top and bottom, and a gold count of the styles
// that springs in shortly after the page is reached. While the page shows, each tile plays its style's
// sample clip, muted and looping, from its local copy; the style's still shows until the clip is here.
import QtQuick
import Kestrune
import "../plan"
import "../components"

Item {
    id: wall

    /// Whether the captions page is the page on screen.
    property bool active: false
    /// The columns' glide between their two places (0 and 1), and whether the count shows.
    property real drift: 0
    property bool pop: false

    // The styles that have a sample video, in catalog order; the wall shows the first 18.
    readonly property var videoStyles: Captions.styles.filter(style => style.video !== "")
    readonly property int shownCount: Math.min(videoStyles.length, 18)
    readonly property int count: videoStyles.length < 10 ? 40 : Math.floor(videoStyles.length / 10) * 10
    readonly property real columnWidth: (width - 24) / 3
    // The card behind the picture, which the wall fades into.
    property color backdrop: Theme.card

    objectName: "captionsWall"
    clip: true

    /// The column's offset downwards: the middle one rises while the outer ones sink, and back.
    function columnOffset(column, drift) {
        const base = column === 1 ? 50 : -30
        return base - 60 + (-2 * base) * drift
    }

    Row {
        x: 8
        spacing: 8
        Repeater {
            model: 3
            Column {
                id: column
                required property int index
                objectName: "captionsWallColumn" + index
                y: wall.columnOffset(index, wall.drift)
                spacing: 8
                Repeater {
                    // Style i goes to column i mod 3, row i div 3.
                    model: Math.max(0, Math.ceil((wall.shownCount - column.index) / 3))
                    Rectangle {
                        id: tile
                        required property int index
                        readonly property var style: wall.videoStyles[column.index + 3 * index]
                        objectName: "captionsWallTile"
                        width: wall.columnWidth
                        height: wall.columnWidth
                        radius: 12
                        clip: true
                        color: Qt.rgba(0.11, 0.11, 0.11, 1)
                        // While the page shows: the style's still sample, drawn in its own look, under its clip.
                        Loader {
                            anchors.centerIn: parent
                            active: wall.active
                            sourceComponent: CaptionWords {
                                objectName: "captionsWallSample"
                                captionStyle: tile.style
                                scale_: 0.5
                                fitWidth: wall.columnWidth - 12
                            }
                        }
                        Loader {
                            anchors.fill: parent
                            active: wall.active
                            sourceComponent: LoopingPreview {
                                objectName: "captionsWallClip"
                                url: tile.style ? tile.style.video : ""
                                radius: 12
                            }
                        }
                    }
                }
            }
        }
    }

    // The wash over the wall, then the fade into the card at the top and the bottom.
    Rectangle {
        anchors.fill: parent
        color: Theme.background
        opacity: 0.45
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: wall.backdrop }
            GradientStop { position: 1 / 3; color: Qt.rgba(wall.backdrop.r, wall.backdrop.g, wall.backdrop.b, 0) }
            GradientStop { position: 2 / 3; color: Qt.rgba(wall.backdrop.r, wall.backdrop.g, wall.backdrop.b, 0) }
            GradientStop { position: 1; color: wall.backdrop }
        }
    }

    Text {
        objectName: "captionsWallCount"
        anchors.centerIn: parent
        text: wall.count + "+\nCAPTION\nSTYLES"
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        lineHeight: 0.85
        color: Theme.gold
        style: Text.Outline
        styleColor: Qt.rgba(0, 0, 0, 0.6)
        font.family: Theme.fontFamily
        font.pixelSize: 52
        font.weight: Font.Black
        opacity: wall.pop ? 1 : 0
        scale: wall.pop ? 1 : 0.6
        Behavior on opacity { enabled: wall.pop; NumberAnimation { duration: 250 } }
        Behavior on scale { enabled: wall.pop; SpringAnimation { spring: 4; damping: 0.3; epsilon: 0.005 } }
    }

    // The entrance: the columns glide for as long as the page shows; the count follows 0.9 s later.
    SequentialAnimation {
        id: glide
        loops: Animation.Infinite
        NumberAnimation { target: wall; property: "drift"; from: 0; to: 1; duration: 5000; easing.type: Easing.InOutQuad }
        NumberAnimation { target: wall; property: "drift"; from: 1; to: 0; duration: 5000; easing.type: Easing.InOutQuad }
    }
    Timer {
        id: popLater
        interval: 900
        onTriggered: wall.pop = true
    }
    function enter() {
        glide.stop()
        popLater.stop()
        wall.pop = false
        wall.drift = 0
        if (!wall.active) return
        glide.start()
        popLater.start()
    }
    onActiveChanged: enter()
    Component.onCompleted: enter()
}
