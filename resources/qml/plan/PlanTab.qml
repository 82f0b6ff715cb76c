// The plan tab of the project screen: the steps that set up the video (footage and prompt, answers, beat
// plan, trimming, style, captions, inserted media) joined by a rail, and the button that makes it.
// `project` is the open ProjectStore; `chat` its ChatSession and `link` the server link, whose connected
// assistants the make-with sheet offers (both optional). The project screen listens to
// `showMedia` (the footage row) and `openSource` (a media picker to open: "files", "camera", "voice").
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../catalogs"
import "../chat"

Flickable {
    id: tab

    property var project: null
    property var chat: null
    property var link: null
    readonly property alias model: planModel

    signal showMedia()
    signal openSource(string source)

    objectName: "planTab"
    contentWidth: width
    contentHeight: column.implicitHeight + 48
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    // The video style row and its picker show the current catalog.
    Component.onCompleted: planModel.refreshVideoStyles()

    PlanTabModel {
        id: planModel
        store: tab.project
        chat: tab.chat
        onOpenSource: (source) => tab.openSource(source)
    }

    ColumnLayout {
        id: column
        x: Math.max(Theme.gutter + 4, (tab.width - width) / 2)
        y: Theme.gutter
        width: Math.min(tab.width - 2 * (Theme.gutter + 4), 760)
        spacing: 0

        PlanStep {
            title: "Your video"
            symbol: planModel.hasClips ? "✓" : "○"
            objectName: "stepVideo"
            ColumnLayout {
                width: parent.width
                spacing: 0
                PlanRow {
                    objectName: "footageRow"
                    Layout.fillWidth: true
                    title: planModel.footageTitle
                    subtitle: planModel.footageSubtitle
                    thumbHeight: 62
                    thumbnail: PlanThumb {
                        file: planModel.firstClipFile
                        kind: planModel.firstClipKind
                    }
                    onClicked: tab.showMedia()
                }
                Hairline { Layout.fillWidth: true }
                ColumnLayout {
                    objectName: "promptSection"
                    Layout.fillWidth: true
                    Layout.margins: 14
                    spacing: 4
                    Text {
                        text: "Prompt"
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.headline
                        font.weight: Font.DemiBold
                    }
                    PlanPromptField {
                        id: promptField
                        model: planModel
                        Layout.fillWidth: true
                    }
                }
            }
        }

        PlanStep {
            title: "About this video"
            symbol: planModel.questionsOpen ? "?" : "✓"
            objectName: "stepAbout"
            VideoAnswers {
                width: parent.width
                store: tab.project
            }
        }

        // The card works on the plan through the chat session, so the step needs one.
        PlanStep {
            objectName: "stepBeatPlan"
            visible: planModel.hasBeatPlan && tab.chat !== null
            title: "Beat plan"
            symbol: "☰"
            plainCard: true
            Loader {
                width: parent.width
                active: parent.visible
                sourceComponent: BeatPlanCard {
                    width: parent ? parent.width : 0
                    session: tab.chat
                }
            }
        }

        PlanStep {
            title: "Footage edits"
            symbol: "✂"
            ToggleRow {
                objectName: "autoTrimRow"
                switchName: "autoTrimSwitch"
                title: "Auto trim"
                detail: "Trim filler and silences"
                checked: planModel.autoTrim
                onToggled: (on) => planModel.autoTrim = on
            }
        }

        PlanStep {
            title: "Video style"
            symbol: "✦"
            PlanRow {
                objectName: "videoStyleRow"
                title: "Video style"
                subtitle: planModel.styleSubtitle
                subtitleLines: 2
                thumbHeight: 62
                thumbnail: Item {
                    anchors.fill: parent
                    NoSign { visible: planModel.styleVideo === "" }
                    LoopingPreview {
                        objectName: "videoStyleRowSample"
                        anchors.fill: parent
                        visible: planModel.styleVideo !== ""
                        url: planModel.styleVideo
                        radius: 10
                    }
                }
                onClicked: styleLoader.active = true
            }
        }

        PlanStep {
            title: "Captions"
            symbol: "❝"
            PlanRow {
                objectName: "captionsRow"
                title: "Caption style"
                subtitle: planModel.captionsSubtitle
                thumbnail: Item {
                    anchors.fill: parent
                    NoSign { visible: !planModel.wordCaptions }
                    Rectangle {
                        anchors.fill: parent
                        visible: planModel.wordCaptions
                        radius: 10
                        gradient: Gradient {
                            GradientStop { position: 0; color: "#525252" }
                            GradientStop { position: 1; color: "#292929" }
                        }
                        CaptionWords {
                            anchors.centerIn: parent
                            captionStyle: planModel.captionStyle
                            scale_: 0.5
                            fitWidth: parent.width - 6
                        }
                        LoopingPreview {
                            objectName: "captionsRowSample"
                            anchors.fill: parent
                            url: planModel.wordCaptions ? (planModel.captionStyle.video || "") : ""
                            radius: 10
                        }
                    }
                }
                onClicked: {
                    captionPicker.current = planModel.captionCurrent
                    captionPicker.open()
                }
            }
        }

        PlanStep {
            title: "Insert media"
            symbol: "⊕"
            lastStep: true
            ColumnLayout {
                width: parent.width
                spacing: 0
                Repeater {
                    model: planModel.insertedClips
                    ColumnLayout {
                        required property var modelData
                        objectName: "insertedClip." + modelData.id
                        Layout.fillWidth: true
                        spacing: 0
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 14
                            spacing: 14
                            Item {
                                implicitWidth: 50
                                implicitHeight: 50
                                PlanThumb { file: modelData.file; kind: modelData.kind }
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                Text {
                                    text: modelData.name
                                    textFormat: Text.PlainText
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.headline
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Text {
                                    text: modelData.kind
                                    textFormat: Text.PlainText
                                    color: Theme.secondary
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.subheadline
                                }
                            }
                            ToolButton {
                                objectName: "removeInserted." + modelData.id
                                Accessible.name: "Remove " + modelData.name + " from the plan"
                                implicitWidth: 28
                                implicitHeight: 28
                                background: Rectangle {
                                    radius: 14
                                    color: parent.down || parent.hovered ? Theme.hairline : "transparent"
                                    border.width: parent.visualFocus ? 2 : 0
                                    border.color: Theme.accent
                                }
                                contentItem: Text {
                                    text: "✕"
                                    textFormat: Text.PlainText
                                    color: Theme.secondary
                                    font.pixelSize: Theme.footnote
                                    font.bold: true
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                onClicked: planModel.removeFromPlan(modelData.id)
                            }
                        }
                        Hairline { Layout.fillWidth: true }
                    }
                }
                PlanRow {
                    objectName: "insertMedia"
                    Accessible.name: "Insert media"
                    Layout.fillWidth: true
                    title: "Custom media"
                    subtitle: planModel.customMediaSubtitle
                    thumbnail: Rectangle {
                        anchors.fill: parent
                        radius: 10
                        color: Theme.background
                        Text {
                            anchors.centerIn: parent
                            text: "+"
                            textFormat: Text.PlainText
                            color: Theme.text
                            opacity: 0.8
                            font.pixelSize: 24
                        }
                    }
                    onClicked: insertPicker.open()
                }
                Hairline { Layout.fillWidth: true }
                ToggleRow {
                    objectName: "findImagesRow"
                    switchName: "findImagesSwitch"
                    Layout.fillWidth: true
                    title: "Find pictures"
                    detail: "Product photos and images from the web"
                    checked: planModel.findImages
                    onToggled: (on) => planModel.findImages = on
                }
            }
        }

        Button {
            id: makeButton
            objectName: "makeButton"
            Accessible.name: text
            text: planModel.makeButtonLabel
            enabled: planModel.canMake
            opacity: enabled ? 1 : 0.5
            Layout.fillWidth: true
            Layout.topMargin: 18
            topPadding: 16
            bottomPadding: 16
            focusPolicy: Qt.StrongFocus
            contentItem: Text {
                text: makeButton.text
                textFormat: Text.PlainText
                color: "black"
                horizontalAlignment: Text.AlignHCenter
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            background: Rectangle {
                radius: 16
                color: Theme.gold
                opacity: makeButton.down ? 0.85 : 1
                border.width: makeButton.visualFocus ? 2 : 0
                border.color: Theme.text
            }
            onClicked: {
                planModel.make()
                makeWith.open()
            }
        }
    }

    Loader {
        id: styleLoader
        active: false
        sourceComponent: VideoStylePicker {
            current: planModel.videoStyle
            hasMyStyle: planModel.hasMyStyle
            Component.onCompleted: open()
            onClosed: Qt.callLater(() => { styleLoader.active = false })
            onChosen: (id) => planModel.chooseVideoStyle(id)
        }
    }

    CaptionPicker {
        id: captionPicker
        onChosen: (id) => planModel.chooseCaptions(id)
    }

    InsertMediaPicker {
        id: insertPicker
        model: planModel
        onAddNew: (source) => {
            insertPicker.close()
            planModel.addNewMedia(source)
        }
    }

    MakeWithSheet {
        id: makeWith
        project: tab.project
        link: tab.link
        remake: planModel.remake
        working: planModel.working
        onInApp: planModel.makeInApp()
    }
}
