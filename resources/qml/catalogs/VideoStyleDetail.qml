// One video style in full: its sample clip looping, name, group and tagline, what it does and the caption
// look it brings, its tags, and the ways to use it: on one of the user's videos or on a new video.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    property var videoStyle: ({})
    property var videos: []
    property VideoStylesGalleryModel gallery
    /// The style is used: on the video with that project name, or a new video for an empty name.
    signal use(string projectName)

    objectName: "videoStyleDetail"
    large: true

    contentItem: FocusScope {
        objectName: "videoStyleDetailPage"
        focus: true
        Keys.onEscapePressed: sheet.close()
        // Return picks the video to use it on, as the main button does.
        Keys.onReturnPressed: if (useOnVideo.enabled) useOnVideo.clicked()
        Keys.onEnterPressed: if (useOnVideo.enabled) useOnVideo.clicked()
        ScrollView {
            id: scroll
            anchors.fill: parent
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth - 40
                x: 20
                spacing: 18
                Item { Layout.preferredHeight: 2 }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "videoStyleDetailDone"
                        Accessible.name: "Done"
                        flat: true
                        contentItem: Text {
                            text: "Done"
                            textFormat: Text.PlainText
                            color: Theme.accent
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body
                            font.weight: Font.DemiBold
                        }
                        background: Item {}
                        onClicked: sheet.close()
                    }
                }
                Rectangle {
                    objectName: "videoStyleDetailPreview"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 240
                    Layout.preferredHeight: 240 * 16 / 9
                    radius: 18
                    clip: true
                    color: sheet.videoStyle.video ? "#1c1c1f" : Theme.card
                    LoopingPreview {
                        anchors.fill: parent
                        visible: !!sheet.videoStyle.video
                        url: sheet.videoStyle.video || ""
                        radius: 18
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 18
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.12)
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    RowLayout {
                        spacing: 8
                        Text {
                            objectName: "videoStyleDetailName"
                            text: sheet.videoStyle.name || ""
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.title
                            font.bold: true
                        }
                        Label {
                            text: sheet.videoStyle.group || ""
                            textFormat: Text.PlainText
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.caption
                            font.weight: Font.DemiBold
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 3
                            bottomPadding: 3
                            background: Rectangle { radius: height / 2; color: Theme.card }
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: sheet.videoStyle.tagline || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Repeater {
                        model: (sheet.videoStyle.does || []).map(d => ({ symbol: "checkmark", text: d }))
                            .concat(sheet.videoStyle.captions
                                    ? [{ symbol: "captions.bubble",
                                         text: "Captions: " + sheet.gallery.captionName(sheet.videoStyle.captions) }]
                                    : [])
                        RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 8
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.text
                            Symbol {
                                name: modelData.symbol
                                color: Theme.accent
                                size: Theme.subheadline
                            }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.text
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.subheadline
                            }
                        }
                    }
                }
                Row {
                    visible: (sheet.videoStyle.tags || []).length > 0
                    spacing: 6
                    Repeater {
                        model: sheet.videoStyle.tags || []
                        Label {
                            required property string modelData
                            text: modelData
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.caption
                            font.weight: Font.DemiBold
                            leftPadding: 10
                            rightPadding: 10
                            topPadding: 5
                            bottomPadding: 5
                            background: Rectangle { radius: height / 2; color: Theme.card }
                        }
                    }
                }
                KButton {
                    id: useOnVideo
                    objectName: "videoStyleUseOnVideo"
                    Layout.fillWidth: true
                    text: "Use on a video"
                    Accessible.name: "Use on a video"
                    enabled: sheet.videos.length > 0
                    radius: height / 2
                    onClicked: pickerLoader.active = true
                }
                KButton {
                    objectName: "videoStyleNewVideo"
                    Layout.fillWidth: true
                    text: "+  Start a new video in this style"
                    Accessible.name: "Start a new video in this style"
                    kind: "dark"
                    radius: height / 2
                    onClicked: sheet.use("")
                }
                Text {
                    Layout.fillWidth: true
                    text: "Your cuts stay yours: the style adds its look on top, and its captions. Change it any time in the video's Plan."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
                Item { Layout.preferredHeight: 14 }
            }
        }
    }

    Loader {
        id: pickerLoader
        active: false
        sourceComponent: VideoPickerSheet {
            title: "Use " + (sheet.videoStyle.name || "")
            note: "Pick a video. Its edit takes the style right away."
            videos: ExploreVideos.pickerVideos
            Component.onCompleted: open()
            onClosed: Qt.callLater(() => { pickerLoader.active = false })
            onPicked: (name) => {
                close()
                sheet.use(name)
            }
        }
    }
}
