// The story between the name and the tour: eight beats of large text with a gold phrase, the third
// greeting the user by name, the later ones with a card of the kinds of media and a prompt being typed.
// A tap anywhere shows the next beat; Skip leaves the whole first run.
import QtQuick
import QtQuick.Layouts
import Kestrune
import "../components"

Item {
    id: story

    required property var model
    readonly property var shown: model.beats[model.beat]

    function escaped(s) {
        return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\n/g, "<br>")
    }
    function styled(b) {
        return "<font color='" + Theme.text + "'>" + escaped(b.lead) + "</font>"
             + "<font color='" + Theme.accent + "'>" + escaped(b.gold) + "</font>"
             + "<font color='" + Theme.text + "'>" + escaped(b.tail) + "</font>"
    }

    // The whole area takes taps, empty parts included.
    MouseArea {
        objectName: "storyBody"
        anchors.fill: parent
        Accessible.role: Accessible.Button
        Accessible.name: "Next"
        Accessible.onPressAction: story.model.tapStory()
        onClicked: story.model.tapStory()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 28
        Item { Layout.fillHeight: true; Layout.minimumHeight: 20 }

        // The beat text, sitting on the bottom of its area; a new beat rises 14 points as it fades in while
        // the old one fades where it is.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 170
            Text {
                id: ghost
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 24
                anchors.bottomMargin: 0
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 34
                font.weight: Font.DemiBold
                opacity: 0
                Accessible.ignored: true
            }
            Text {
                id: beatText
                objectName: "beatText"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 24
                anchors.bottomMargin: 0
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 34
                font.weight: Font.DemiBold
                text: story.styled(story.shown)
                Accessible.role: Accessible.StaticText
                Accessible.name: (story.shown.lead + story.shown.gold + story.shown.tail).replace(/\s*\n\s*/g, " ")
                transform: Translate { id: rise }
            }
            property int lastBeat: -1
            property int beatNow: story.model.beat
            onBeatNowChanged: {
                if (lastBeat >= 0 && lastBeat !== beatNow) {
                    ghost.text = story.styled(story.model.beats[lastBeat])
                    enter.restart()
                }
                lastBeat = beatNow
            }
            Component.onCompleted: lastBeat = beatNow
            ParallelAnimation {
                id: enter
                NumberAnimation { target: rise; property: "y"; from: 14; to: 0; duration: 550; easing.type: Easing.InOutQuad }
                NumberAnimation { target: beatText; property: "opacity"; from: 0; to: 1; duration: 550; easing.type: Easing.InOutQuad }
                NumberAnimation { target: ghost; property: "opacity"; from: 1; to: 0; duration: 550; easing.type: Easing.InOutQuad }
            }
        }

        // The beat's card of media kinds, from the fourth beat on.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            Rectangle {
                id: card
                objectName: "beatCard"
                visible: story.shown.visual !== "none"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                height: cardColumn.implicitHeight + 32
                radius: 22
                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
                scale: visible ? 1 : 0.96
                Behavior on scale { NumberAnimation { duration: 300 } }
                ColumnLayout {
                    id: cardColumn
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 14
                    Row {
                        objectName: "chipRow"
                        spacing: 8
                        Repeater {
                            model: story.shown.clips
                            ClipChip {
                                required property string modelData
                                kind: modelData
                                NumberAnimation on scale { from: 0.00001; to: 1; duration: 250 }
                            }
                        }
                    }
                    Text {
                        objectName: "storyMiddleLine"
                        Layout.fillWidth: true
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                        visible: story.shown.visual === "clips"
                        color: Theme.secondary
                        text: "Describe your edit or continue"
                    }
                    // The typed prompt with a gold cursor; a space keeps the line's height while empty.
                    Text {
                        objectName: "typedLine"
                        Layout.fillWidth: true
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        textFormat: Text.StyledText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                        visible: story.shown.visual === "typing"
                        text: "<font color='" + Theme.text + "'>"
                              + (story.model.typed.length ? story.escaped(story.model.typed) : "&nbsp;")
                              + "</font><font color='" + Theme.accent + "'>|</font>"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: story.model.typed
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Symbol {
                            name: "plus"
                            size: Theme.headline
                            color: Theme.text
                            opacity: 0.8
                        }
                        Item { Layout.fillWidth: true }
                        Rectangle {
                            implicitWidth: 32
                            implicitHeight: 32
                            radius: 16
                            color: Theme.gold
                            Symbol {
                                anchors.centerIn: parent
                                name: "arrow.up"
                                size: 14
                                font.bold: true
                                color: "black"
                            }
                        }
                    }
                }
            }
        }
        Item { Layout.fillHeight: true; Layout.minimumHeight: 20 }
    }

    KButton {
        objectName: "skipStoryButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 8
        anchors.rightMargin: 22
        kind: "link"
        text: "Skip"
        contentItem: Text { text: "Skip"; color: Theme.secondary; font.family: Theme.fontFamily; font.pixelSize: Theme.subheadline; font.weight: Font.DemiBold }
        onClicked: story.model.finish(false)
    }
}
