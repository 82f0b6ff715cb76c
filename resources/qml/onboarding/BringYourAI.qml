// The bring-your-own-AI picture of the tour: Claude and ChatGPT joined to Kestro by gold dashes that run
// towards it, and the promise that the footage stays on this computer.
import QtQuick
import QtQuick.Layouts
import Kestrune

Item {
    id: scene

    property bool active: false
    property bool shown: false
    property real flow: 0

    objectName: "bringYourAI"
    onActiveChanged: update()
    Component.onCompleted: update()
    function update() {
        if (active) {
            shown = true
            flowing.restart()
        } else {
            flowing.stop()
            shown = false
            flow = 0
        }
    }
    NumberAnimation { id: flowing; target: scene; property: "flow"; from: 0; to: -16; duration: 800; loops: Animation.Infinite }

    // A dashed gold line (5 on, 11 off) whose dashes run along it as `flow` goes from 0 to -16.
    component Connector: Item {
        width: 34
        height: 28
        clip: true
        Repeater {
            model: 4
            Rectangle {
                required property int index
                x: index * 16 - 16 - scene.flow
                y: 0
                width: 5
                height: 2
                radius: 1
                color: Theme.gold
            }
        }
    }
    component AssistantTile: ColumnLayout {
        property string name
        property string glyph
        property color tint
        spacing: 8
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 66; height: 66; radius: 18
            color: parent.tint
            border.width: 1
            border.color: Theme.hairline
            Text { anchors.centerIn: parent; text: parent.parent.glyph; color: "black"; font.pixelSize: 26 }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: parent.name
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            font.weight: Font.DemiBold
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 34
        RowLayout {
            objectName: "diagram"
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            opacity: scene.shown ? 1 : 0
            scale: scene.shown ? 1 : 0.9
            Behavior on opacity { enabled: scene.shown; NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
            Behavior on scale { enabled: scene.shown; NumberAnimation { duration: 600; easing.type: Easing.OutCubic } }
            AssistantTile { name: "Claude"; glyph: "✦"; tint: Qt.rgba(0.85, 0.47, 0.34, 1) }
            Connector {}
            ColumnLayout {
                spacing: 8
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    width: 100; height: 100; radius: 26
                    border.width: 1
                    border.color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.5)
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(0.16, 0.16, 0.16, 1) }
                        GradientStop { position: 1; color: Qt.rgba(0.06, 0.06, 0.06, 1) }
                    }
                    Text { anchors.centerIn: parent; text: "▶"; color: Theme.gold; font.pixelSize: 40; leftPadding: 6 }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Kestro"
                    color: Theme.ink
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    font.weight: Font.DemiBold
                }
            }
            Connector { transform: Scale { origin.x: 17; xScale: -1 } }
            AssistantTile { name: "ChatGPT"; glyph: "●"; tint: "white" }
        }
        Rectangle {
            objectName: "privacyPill"
            Layout.alignment: Qt.AlignHCenter
            opacity: scene.shown ? 1 : 0
            Behavior on opacity { enabled: scene.shown; NumberAnimation { duration: 600 } }
            width: pill.implicitWidth + 28
            height: pill.implicitHeight + 16
            radius: height / 2
            color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
            Text {
                id: pill
                anchors.centerIn: parent
                text: "Your footage stays on your computer"
                color: Theme.ink
                opacity: 0.85
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                font.weight: Font.DemiBold
            }
        }
    }
}
