// One row of the conversation, drawn by the item's kind: the user's bubble with its media and version,
// the assistant's text, the activity steps, plan sections, a rendered preview, suggested replies, still
// frames, and the questions, live preview and beat plan cards.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Item {
    id: view

    property var panel
    property var session
    property string itemId
    property string kind
    property string text
    property var media: []
    property int version: 0
    property string title
    property var steps: []
    property var sections: []
    property string previewVideo
    property var previewThumbs: []
    property string caption
    property var chips: []
    property var frames: []
    property var questions: []
    property bool answered: false

    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Loader {
        id: loader
        width: view.width
        sourceComponent: ({
            "user": userItem, "agent": agentItem, "steps": stepsItem, "plan": planItem,
            "preview": previewItem, "chips": chipsItem, "frames": framesItem,
            "questions": questionsItem, "livePreview": liveItem, "beatPlan": beatPlanItem
        })[view.kind] || null
    }

    component ChatText: Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        color: Theme.text
        wrapMode: Text.Wrap
    }

    Component {
        id: userItem
        ColumnLayout {
            spacing: 8
            VersionChip {
                visible: view.version > 0
                Layout.alignment: Qt.AlignRight
                number: view.version
            }
            Flow {
                visible: view.media.length > 0
                Layout.alignment: Qt.AlignRight
                Layout.preferredWidth: Math.min(270, Math.max(84, view.width - 60))
                layoutDirection: Qt.RightToLeft
                spacing: 6
                Repeater {
                    model: view.media
                    delegate: AttachmentTile {
                        required property var modelData
                        attachment: modelData
                        size: 84
                        Symbol {
                            anchors.centerIn: parent
                            visible: modelData.kind === "video"
                            name: "play.fill"
                            size: Theme.headline
                            color: Qt.rgba(1, 1, 1, 0.9)
                            style: Text.Raised
                            styleColor: Qt.rgba(0, 0, 0, 0.33)
                        }
                    }
                }
            }
            Rectangle {
                objectName: "userBubble"
                Layout.alignment: Qt.AlignRight
                Layout.maximumWidth: view.width - 48
                implicitWidth: Math.min(bubbleText.implicitWidth, view.width - 48 - 28) + 28
                implicitHeight: bubbleText.implicitHeight + 20
                radius: 18
                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.12)
                ChatText {
                    id: bubbleText
                    x: 14
                    y: 10
                    width: parent.width - 28
                    text: view.text
                }
            }
        }
    }

    Component {
        id: agentItem
        TextEdit {
            objectName: "agentText"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: view.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.text
            selectionColor: Theme.gold
        }
    }

    Component {
        id: stepsItem
        Rectangle {
            objectName: "stepsCard"
            implicitHeight: stepsColumn.implicitHeight + 28
            radius: 18
            color: Theme.card
            ColumnLayout {
                id: stepsColumn
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 8
                ChatText {
                    Layout.fillWidth: true
                    text: view.title
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                Repeater {
                    model: view.steps
                    delegate: RowLayout {
                        required property var modelData
                        spacing: 8
                        Item {
                            implicitWidth: 18
                            implicitHeight: 18
                            Symbol {
                                anchors.centerIn: parent
                                visible: modelData.done
                                name: "checkmark.circle.fill"
                                color: Theme.accent
                            }
                            Spinner {
                                anchors.centerIn: parent
                                width: 13
                                height: 13
                                visible: !modelData.done
                            }
                        }
                        ChatText {
                            Layout.fillWidth: true
                            text: modelData.label
                            font.pixelSize: Theme.subheadline
                            color: modelData.done ? Theme.text : Theme.secondary
                        }
                    }
                }
            }
        }
    }

    Component {
        id: planItem
        Rectangle {
            objectName: "planSections"
            implicitHeight: sectionsColumn.implicitHeight + 12
            radius: 18
            color: Theme.card
            ColumnLayout {
                id: sectionsColumn
                x: 14
                y: 6
                width: parent.width - 28
                spacing: 0
                Repeater {
                    model: view.sections
                    delegate: ColumnLayout {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            Layout.bottomMargin: 8
                            spacing: 12
                            Thumb {
                                implicitWidth: 46
                                implicitHeight: 62
                                radius: 8
                                url: modelData.thumb
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 3
                                RowLayout {
                                    Layout.fillWidth: true
                                    ChatText {
                                        Layout.fillWidth: true
                                        text: modelData.title
                                        font.pixelSize: Theme.caption
                                        font.bold: true
                                        color: index === 0 ? Theme.gold : Theme.secondary
                                    }
                                    ChatText {
                                        text: modelData.length
                                        font.pixelSize: Theme.caption
                                        color: Theme.secondary
                                    }
                                }
                                ChatText {
                                    Layout.fillWidth: true
                                    text: "\u201C" + modelData.line + "\u201D"
                                    font.pixelSize: Theme.subheadline
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                            }
                        }
                        Rectangle {
                            visible: index < view.sections.length - 1
                            Layout.fillWidth: true
                            implicitHeight: 1
                            color: Theme.hairline
                        }
                    }
                }
            }
        }
    }

    Component {
        id: previewItem
        ColumnLayout {
            spacing: 8
            PreviewPlayer {
                Layout.fillWidth: true
                Layout.preferredHeight: 380
                video: view.previewVideo
                thumbs: view.previewThumbs
            }
            RowLayout {
                Layout.fillWidth: true
                Symbol { name: "laptopcomputer"; size: Theme.caption; color: Theme.secondary }
                ChatText {
                    Layout.fillWidth: true
                    text: view.caption
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                }
                ExportButton {
                    objectName: "previewExport"
                    onClicked: view.panel.sendText("Export to your Videos folder")
                }
            }
        }
    }

    Component {
        id: chipsItem
        Flickable {
            implicitHeight: chipsRow.implicitHeight
            contentWidth: chipsRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: chipsRow
                spacing: 8
                Repeater {
                    model: view.chips
                    delegate: AbstractButton {
                        id: chip
                        required property var modelData
                        objectName: "suggestion." + modelData
                        text: modelData
                        Accessible.name: modelData
                        focusPolicy: Qt.StrongFocus
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 8
                        bottomPadding: 8
                        contentItem: ChatText { text: chip.text; font.pixelSize: Theme.subheadline; wrapMode: Text.NoWrap }
                        background: Rectangle {
                            radius: height / 2
                            color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.1)
                            border.width: chip.visualFocus ? 2 : 0
                            border.color: Theme.accent
                        }
                        onClicked: view.panel.sendText(modelData)
                    }
                }
            }
        }
    }

    Component {
        id: framesItem
        ColumnLayout {
            objectName: "framesRow"
            spacing: 6
            Flickable {
                visible: view.frames.length > 0
                Layout.fillWidth: true
                implicitHeight: 220
                contentWidth: framesRow.implicitWidth
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Row {
                    id: framesRow
                    spacing: 6
                    Repeater {
                        model: view.frames
                        // Drawn from the session's item itself, by its id and the picture's position.
                        delegate: FramePicture {
                            required property int index
                            objectName: "frame." + index
                            session: view.session
                            itemId: view.itemId
                            position: index
                            height: 220
                            width: implicitWidth
                            radius: 12
                        }
                    }
                }
            }
            RowLayout {
                Symbol { name: "laptopcomputer"; size: Theme.caption; color: Theme.secondary }
                ChatText {
                    objectName: "framesCaption"
                    Layout.fillWidth: true
                    text: view.caption
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
            }
        }
    }

    Component {
        id: questionsItem
        QuestionsCard {
            session: view.session
            itemId: view.itemId
            ids: view.questions
            answered: view.answered
        }
    }

    Component {
        id: liveItem
        LivePreviewCard { session: view.session }
    }

    Component {
        id: beatPlanItem
        BeatPlanCard { session: view.session }
    }
}
