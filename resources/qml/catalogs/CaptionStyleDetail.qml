// One caption style: its captions playing live over the backdrop of the user's choice, and the ways to use
// it: onto one of the user's videos, onto a new video, or its prompt copied for another AI.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../chat"

Sheet {
    id: sheet

    property var captionStyle: ({})
    property CaptionGalleryModel gallery
    property var videos: []
    /// The style is used: on the video with that project name, or a new video for an empty name.
    signal use(string projectName)

    readonly property var backdrops: [
        { key: "black", label: "Black", colour: "#121212" },
        { key: "white", label: "White", colour: "#ffffff" },
        { key: "green", label: "Green", colour: Qt.rgba(0, 0.69, 0.25, 1) }
    ]
    readonly property color backdropColour: {
        for (const b of backdrops) if (b.key === gallery.backdrop) return b.colour
        return backdrops[0].colour
    }

    objectName: "captionStyleDetail"
    large: true

    contentItem: FocusScope {
        objectName: "captionStyleDetailPage"
        focus: true
        Keys.onEscapePressed: sheet.close()
        // Return picks the video to use it on, as the main button does.
        Keys.onReturnPressed: if (addToVideo.enabled) addToVideo.clicked()
        Keys.onEnterPressed: if (addToVideo.enabled) addToVideo.clicked()
        ScrollView {
            id: scroll
            anchors.fill: parent
            contentWidth: availableWidth
            // The sheet's foot may lie below a short window: the bar says so.
            ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            ColumnLayout {
                width: scroll.availableWidth - 40
                x: 20
                spacing: 18
                Item { Layout.preferredHeight: 2 }
                RowLayout {
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "captionDetailDone"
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
                    id: preview
                    objectName: "captionDetailPreview"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 230
                    Layout.preferredHeight: 230 * 16 / 9
                    radius: 18
                    color: sheet.backdropColour
                    clip: true
                    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                    Loader {
                        anchors.fill: parent
                        source: "CaptionPreviewWebView.qml"
                        onLoaded: item.styleId = Qt.binding(() => sheet.captionStyle.id || "")
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 18
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.12)
                    }
                }
                Row {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 10
                    Repeater {
                        model: sheet.backdrops
                        AbstractButton {
                            id: chip
                            required property var modelData
                            readonly property bool on: sheet.gallery.backdrop === modelData.key
                            objectName: "captionBackdrop." + modelData.key
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.label
                            Accessible.checked: on
                            Accessible.checkable: true
                            focusPolicy: Qt.StrongFocus
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 7
                            bottomPadding: 7
                            contentItem: RowLayout {
                                spacing: 6
                                Rectangle {
                                    implicitWidth: 14
                                    implicitHeight: 14
                                    radius: 7
                                    color: chip.modelData.colour
                                    border.width: 1
                                    border.color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.35)
                                }
                                Text {
                                    text: chip.modelData.label
                                    textFormat: Text.PlainText
                                    color: chip.on ? "black" : Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.footnote
                                    font.weight: Font.DemiBold
                                }
                            }
                            background: Rectangle {
                                radius: height / 2
                                color: chip.on ? Theme.gold : Theme.card
                                border.width: chip.visualFocus ? 2 : 0
                                border.color: Theme.accent
                            }
                            onClicked: sheet.gallery.backdrop = modelData.key
                        }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        objectName: "captionDetailName"
                        Layout.fillWidth: true
                        text: sheet.captionStyle.name || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.title
                        font.bold: true
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Every word you say on screen, lit up as you say it. Kestro makes them from your voice, so there's nothing to type or time."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                }
                KButton {
                    id: addToVideo
                    objectName: "captionAddToVideo"
                    Layout.fillWidth: true
                    text: "Add to a video"
                    Accessible.name: "Add to a video"
                    enabled: sheet.videos.length > 0
                    radius: height / 2
                    onClicked: pickerLoader.active = true
                    contentItem: Item {
                        implicitHeight: addToVideoLabel.implicitHeight
                        opacity: addToVideo.enabled ? 1 : 0.45
                        Row {
                            anchors.centerIn: parent
                            spacing: 8
                            CaptionsBubble {
                                objectName: "captionAddToVideoSymbol"
                                anchors.verticalCenter: parent.verticalCenter
                                size: addToVideo.fontSize + 3
                                color: "black"
                            }
                            Text {
                                id: addToVideoLabel
                                text: addToVideo.text
                                textFormat: Text.PlainText
                                color: "black"
                                font.family: Theme.fontFamily
                                font.pixelSize: addToVideo.fontSize
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }
                KButton {
                    objectName: "captionNewVideo"
                    Layout.fillWidth: true
                    text: "+  Start a new video with these"
                    Accessible.name: "Start a new video with these"
                    kind: "dark"
                    radius: height / 2
                    onClicked: sheet.use("")
                }
                Text {
                    Layout.fillWidth: true
                    text: "You can change or turn off captions any time in a video's Settings."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
                CopyPromptButton {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    url: sheet.gallery.promptUrl(sheet.captionStyle.id || "")
                }
                Item { Layout.preferredHeight: 14 }
            }
        }
    }

    Loader {
        id: pickerLoader
        active: false
        sourceComponent: VideoPickerSheet {
            title: "Add " + (sheet.captionStyle.name || "") + " captions"
            note: "Pick a video. Its captions update right away."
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
