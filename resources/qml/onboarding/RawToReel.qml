// The raw-to-reel picture of the tour: nine raw clips in a loose grid, six of them cut into the
// timeline of a small editor while the preview counts up to 100 % and a playhead sweeps across, then the
// finished phone; round and round while the page shows.
import QtQuick
import QtQuick.Layouts
import Kestrune

Item {
    id: scene

    property bool active: false
    property int phase: 0
    property real progress: 0

    readonly property var clips: [
        { icon: "▲", a: Qt.rgba(0.95, 0.6, 0.2, 1), b: Qt.rgba(0.5, 0.22, 0.08, 1), length: "0:24" },
        { icon: "●", a: Qt.rgba(0.3, 0.55, 0.85, 1), b: Qt.rgba(0.08, 0.18, 0.4, 1), length: "1:12" },
        { icon: "◆", a: Qt.rgba(0.35, 0.7, 0.5, 1), b: Qt.rgba(0.08, 0.3, 0.2, 1), length: "0:08" },
        { icon: "■", a: Qt.rgba(0.75, 0.45, 0.3, 1), b: Qt.rgba(0.3, 0.15, 0.1, 1), length: "0:31" },
        { icon: "▶", a: Qt.rgba(0.6, 0.35, 0.85, 1), b: Qt.rgba(0.2, 0.1, 0.4, 1), length: "0:15" },
        { icon: "☀", a: Qt.rgba(1.0, 0.78, 0.3, 1), b: Qt.rgba(0.7, 0.35, 0.1, 1), length: "0:06" },
        { icon: "♪", a: Qt.rgba(0.55, 0.18, 0.25, 1), b: Qt.rgba(0.22, 0.06, 0.1, 1), length: "0:41" },
        { icon: "◉", a: Qt.rgba(0.25, 0.6, 0.7, 1), b: Qt.rgba(0.06, 0.22, 0.3, 1), length: "0:19" },
        { icon: "✦", a: Qt.rgba(0.85, 0.5, 0.55, 1), b: Qt.rgba(0.35, 0.15, 0.2, 1), length: "0:11" }
    ]
    readonly property var cut: [0, 1, 2, 5, 7, 8]
    readonly property var chips: [
        { label: "Hook", colour: Qt.rgba(0.95, 0.45, 0.85, 1), width: 70 },
        { label: "Captions", colour: Qt.rgba(0.3, 0.8, 0.95, 1), width: 120 },
        { label: "Zoom", colour: Qt.rgba(1.0, 0.77, 0.0, 1), width: 60 },
        { label: "Freeze", colour: Qt.rgba(0.6, 0.5, 1.0, 1), width: 54 }
    ]

    objectName: "rawToReel"
    // Leaving the page puts the grid back at once; coming back starts a new round.
    onActiveChanged: if (!active) { loop.stop(); phase = 0 } else { loop.restart() }
    Component.onCompleted: if (active) loop.start()

    SequentialAnimation {
        id: loop
        loops: Animation.Infinite
        PropertyAction { target: scene; property: "progress"; value: 0 }
        PauseAnimation { duration: 1500 }
        PropertyAction { target: scene; property: "phase"; value: 1 }
        PauseAnimation { duration: 600 }
        NumberAnimation { target: scene; property: "progress"; from: 0; to: 1; duration: 2000 }
        PauseAnimation { duration: 300 }
        PropertyAction { target: scene; property: "phase"; value: 2 }
        PauseAnimation { duration: 3200 }
        PropertyAction { target: scene; property: "phase"; value: 0 }
    }

    // The raw clips.
    Column {
        objectName: "rawGrid"
        anchors.centerIn: parent
        spacing: 8
        opacity: scene.phase === 0 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
        Repeater {
            model: 3
            Row {
                id: gridRow
                required property int index
                spacing: 8
                Repeater {
                    model: 3
                    ClipTile {
                        required property int index
                        readonly property int k: gridRow.index * 3 + index
                        width: 92
                        height: 110
                        clip: scene.clips[k]
                        rotation: (k * 7) % 5 - 2
                        scale: scene.phase === 0 ? 1 : 0.6
                        Behavior on scale { NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
                    }
                }
            }
        }
    }

    // The editor.
    Column {
        objectName: "editor"
        anchors.centerIn: parent
        spacing: 10
        opacity: scene.phase === 1 ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 150
            height: 208
            ClipTile { width: 150; height: 200; radius: 5; badge: false; clip: scene.clips[0] }
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 18
                width: label.implicitWidth + 24
                height: label.implicitHeight + 12
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.65)
                Text {
                    id: label
                    objectName: "editingLabel"
                    anchors.centerIn: parent
                    text: "Editing " + Math.floor(scene.progress * 100) + "%"
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.bold: true
                }
            }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: timeline.implicitWidth + 24
            height: timeline.implicitHeight + 24
            radius: 16
            color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
            Column {
                id: timeline
                x: 12
                y: 12
                spacing: 6
                Row {
                    spacing: 2
                    Repeater {
                        model: scene.cut
                        ClipTile {
                            required property var modelData
                            width: 52; height: 52; radius: 5; badge: false
                            clip: scene.clips[modelData]
                        }
                    }
                }
                Row {
                    spacing: 4
                    Repeater {
                        model: scene.chips
                        Rectangle {
                            required property var modelData
                            width: modelData.width
                            height: 18
                            radius: 4
                            color: modelData.colour
                            Text {
                                anchors.centerIn: parent
                                text: parent.modelData.label
                                color: "black"
                                font.family: Theme.fontFamily
                                font.pixelSize: 9
                                font.bold: true
                            }
                        }
                    }
                }
                Row {
                    spacing: 2
                    height: 22
                    Repeater {
                        model: 64
                        Rectangle {
                            required property int index
                            anchors.verticalCenter: parent.verticalCenter
                            width: 3
                            height: Math.abs(Math.sin(0.7 * index) * Math.cos(0.23 * index)) * 16 + 4
                            radius: 1.5
                            color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.85)
                        }
                    }
                }
            }
            Rectangle {
                // The playhead.
                x: 12 + timeline.width * scene.progress
                y: 12
                width: 2
                height: timeline.height
                color: "white"
            }
        }
    }

    FinishedPhone {
        objectName: "finishedPhone"
        anchors.centerIn: parent
        opacity: scene.phase === 2 ? 1 : 0
        scale: scene.phase === 2 ? 1 : 0.85
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 500; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: 600; easing.type: Easing.OutBack } }
    }
}
