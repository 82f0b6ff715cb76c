// One video's settings: name, size, quality, captions and titles, notes, word captions and their look,
// and deleting the video. Nothing is written until Save.
// `project` is the ProjectStore, `chat` its ChatSession (optional), `library` the ProjectLibrary (optional).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../catalogs"
import "../home"

Sheet {
    id: sheet

    property alias project: settings.store
    property alias chat: settings.chat
    property alias library: settings.library
    readonly property alias model: settings

    objectName: "settingsSheet"
    onAboutToShow: settings.load()

    SettingsSheetModel {
        id: settings
        onClosed: sheet.close()
    }

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: settings.save()
        Keys.onEnterPressed: settings.save()

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            SheetHeader {
                Layout.fillWidth: true
                prefix: "settings"
                title: "Settings"
                confirmText: settings.saveLabel
                onCancel: sheet.close()
                onConfirm: settings.save()
            }
            Flickable {
                id: flick
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: width
                contentHeight: form.implicitHeight + 16
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: form
                    width: flick.width
                    spacing: 18

                    FormSection {
                        header: "Name"
                        RowLayout {
                            Layout.fillWidth: true
                            TextField {
                                id: nameField
                                objectName: "settingsName"
                                Layout.fillWidth: true
                                placeholderText: "Video name"
                                Accessible.name: "Video name"
                                text: settings.title
                                onTextEdited: settings.title = text
                                color: Theme.text
                                placeholderTextColor: Theme.secondary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.body
                                background: Item {}
                                Keys.onReturnPressed: nameField.focus = false
                            }
                            ToolButton {
                                objectName: "settingsClearName"
                                visible: settings.title !== ""
                                Accessible.name: "Clear the name"
                                background: Item {}
                                contentItem: Text {
                                    text: "✕"
                                    textFormat: Text.PlainText
                                    color: Theme.secondary
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                onClicked: settings.title = ""
                            }
                        }
                    }

                    FormSection {
                        header: "Size"
                        footer: settings.sizeFooter
                        plain: true
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Repeater {
                                model: settings.presets
                                PresetChip {
                                    required property var modelData
                                    objectName: "preset." + modelData.ratio
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    ratio: modelData.ratio
                                    label: modelData.label
                                    selected: settings.ratio === modelData.ratio
                                    outline: settings.presetOutline(modelData.ratio, settings.customWidth,
                                                                    settings.customHeight)
                                    onClicked: settings.ratio = modelData.ratio
                                }
                            }
                        }
                    }

                    FormSection {
                        visible: settings.ratio === "custom"
                        footer: "Width × height in pixels, 240 to 4096 each. Renders at exactly this size."
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Repeater {
                                model: ["Width", "Height"]
                                RowLayout {
                                    required property string modelData
                                    required property int index
                                    spacing: 8
                                    Text {
                                        visible: index === 1
                                        text: "×"
                                        textFormat: Text.PlainText
                                        color: Theme.secondary
                                    }
                                    TextField {
                                        objectName: "settingsCustom" + modelData
                                        Accessible.name: modelData
                                        placeholderText: modelData
                                        Layout.fillWidth: true
                                        horizontalAlignment: TextInput.AlignHCenter
                                        validator: IntValidator { bottom: 0; top: 99999 }
                                        inputMethodHints: Qt.ImhDigitsOnly
                                        color: Theme.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.body
                                        background: Rectangle { radius: 8; color: Theme.fieldFill }
                                        text: String(index === 0 ? settings.customWidth : settings.customHeight)
                                        onTextEdited: {
                                            const n = parseInt(text, 10)
                                            if (isNaN(n)) return
                                            if (index === 0) settings.customWidth = n
                                            else settings.customHeight = n
                                        }
                                    }
                                }
                            }
                            Text {
                                text: "px"
                                textFormat: Text.PlainText
                                color: Theme.secondary
                            }
                        }
                    }

                    FormSection {
                        visible: settings.ratio !== "custom"
                        header: "Quality"
                        Repeater {
                            model: settings.qualities
                            ItemDelegate {
                                id: qualityRow
                                required property var modelData
                                required property int index
                                objectName: "quality." + modelData.value
                                Accessible.name: modelData.label
                                Accessible.checked: settings.quality === modelData.value
                                Layout.fillWidth: true
                                padding: 10
                                leftPadding: 0
                                rightPadding: 0
                                background: Rectangle {
                                    color: qualityRow.down ? Theme.hairline : "transparent"
                                    border.width: qualityRow.visualFocus ? 2 : 0
                                    border.color: Theme.accent
                                    Hairline { anchors.bottom: parent.bottom; visible: qualityRow.index < 3 }
                                }
                                contentItem: Item {
                                    implicitHeight: qualityText.implicitHeight
                                    ColumnLayout {
                                        id: qualityText
                                        spacing: 2
                                        anchors.left: parent.left
                                        anchors.verticalCenter: parent.verticalCenter
                                        Text {
                                            text: qualityRow.modelData.label
                                            textFormat: Text.PlainText
                                            color: Theme.text
                                            font.family: Theme.fontFamily
                                            font.pixelSize: Theme.body
                                        }
                                        Text {
                                            text: qualityRow.modelData.blurb
                                            textFormat: Text.PlainText
                                            color: Theme.secondary
                                            font.family: Theme.fontFamily
                                            font.pixelSize: Theme.footnote
                                        }
                                    }
                                    Text {
                                        anchors.right: parent.right
                                        anchors.verticalCenter: parent.verticalCenter
                                        visible: settings.quality === qualityRow.modelData.value
                                        text: "✓"
                                        textFormat: Text.PlainText
                                        color: Theme.accent
                                        font.pixelSize: Theme.headline
                                        font.weight: Font.DemiBold
                                    }
                                }
                                onClicked: settings.quality = modelData.value
                            }
                        }
                    }

                    FormSection {
                        header: "Style"
                        footer: "Claude follows these every time it edits this video."
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                text: "Captions and titles"
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.body
                            }
                            KSwitch {
                                objectName: "settingsCaptions"
                                text: "Captions and titles"
                                checked: settings.captions
                                onToggled: settings.captions = checked
                            }
                        }
                        Hairline { Layout.fillWidth: true }
                        TextArea {
                            objectName: "settingsNotes"
                            Accessible.name: "Notes for Claude"
                            Layout.fillWidth: true
                            Layout.minimumHeight: 2 * font.pixelSize * 1.4 + 16
                            Layout.maximumHeight: 5 * font.pixelSize * 1.4 + 16
                            placeholderText: "Notes for Claude, like \"no music\" or \"yellow titles\""
                            placeholderTextColor: Theme.secondary
                            wrapMode: TextEdit.Wrap
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body
                            background: Item {}
                            leftPadding: 0
                            text: settings.notes
                            onTextChanged: if (activeFocus) settings.notes = text
                        }
                    }

                    FormSection {
                        header: "Captions"
                        footer: "Every word you say on screen, lit up as you say it. Turning them on or changing the look updates the video right away, no chat needed."
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                text: "Word captions"
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.body
                            }
                            KSwitch {
                                objectName: "settingsWordCaptions"
                                text: "Word captions"
                                checked: settings.wordCaptions
                                onToggled: settings.wordCaptions = checked
                            }
                        }
                        GridLayout {
                            visible: settings.wordCaptions
                            Layout.fillWidth: true
                            Layout.topMargin: 6
                            Layout.bottomMargin: 10
                            columns: 2
                            columnSpacing: 10
                            rowSpacing: 10
                            Repeater {
                                model: Captions.styles
                                AbstractButton {
                                    id: styleTile
                                    required property var modelData
                                    objectName: "settingsCaption." + modelData.id
                                    Accessible.name: modelData.name
                                    Accessible.checked: settings.captionStyle === modelData.id
                                    focusPolicy: Qt.StrongFocus
                                    Layout.fillWidth: true
                                    Layout.preferredWidth: 1
                                    implicitHeight: 64 + 6 + 18
                                    onClicked: settings.captionStyle = modelData.id
                                    contentItem: Column {
                                        spacing: 6
                                        CaptionSample {
                                            width: parent.width
                                            height: 64
                                            captionStyle: styleTile.modelData
                                            Rectangle {
                                                anchors.fill: parent
                                                radius: 12
                                                color: "transparent"
                                                border.width: settings.captionStyle === styleTile.modelData.id ? 2.5
                                                            : (styleTile.visualFocus ? 2 : 0)
                                                border.color: settings.captionStyle === styleTile.modelData.id
                                                            ? Theme.gold : Theme.accent
                                            }
                                        }
                                        Text {
                                            width: parent.width
                                            text: styleTile.modelData.name
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            color: settings.captionStyle === styleTile.modelData.id ? Theme.text
                                                                                                     : Theme.secondary
                                            font.family: Theme.fontFamily
                                            font.pixelSize: Theme.caption
                                            font.weight: Font.DemiBold
                                        }
                                    }
                                }
                            }
                        }
                    }

                    FormSection {
                        visible: settings.showsRemake
                        Text {
                            objectName: "settingsRemakeNote"
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            Layout.bottomMargin: 8
                            text: "Size, captions and notes change the edit, so Claude remakes the video as a new version."
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.footnote
                        }
                    }

                    FormSection {
                        footer: "Removes the clips you added, the edit and every rendered version from Kestro. Your originals in your Videos folder stay."
                        Button {
                            id: deleteButton
                            objectName: "settingsDelete"
                            Accessible.name: "Delete video"
                            Layout.fillWidth: true
                            flat: true
                            padding: 12
                            contentItem: Text {
                                text: "🗑  Delete video"
                                textFormat: Text.PlainText
                                color: Theme.red
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.body
                            }
                            background: Rectangle {
                                color: deleteButton.down ? Theme.hairline : "transparent"
                                border.width: deleteButton.visualFocus ? 2 : 0
                                border.color: Theme.accent
                            }
                            onClicked: confirmDelete.open()
                        }
                    }
                }
            }
        }
    }

    Sheet {
        id: confirmDelete
        objectName: "settingsDeleteConfirm"
        width: Math.min(parent ? parent.width - 32 : 420, 420)
        height: 210
        contentItem: ColumnLayout {
            spacing: 12
            Item { Layout.preferredHeight: 8 }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                text: "Delete \"" + settings.savedTitle + "\"?"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                text: "This can't be undone. Your originals in your Videos folder aren't touched."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 10
                KButton {
                    objectName: "settingsDeleteCancel"
                    Layout.fillWidth: true
                    kind: "card"
                    text: "Cancel"
                    onClicked: confirmDelete.close()
                }
                KButton {
                    objectName: "settingsDeleteConfirmButton"
                    Layout.fillWidth: true
                    kind: "dark"
                    text: "Delete video"
                    onClicked: {
                        confirmDelete.close()
                        settings.deleteVideo()
                    }
                }
            }
        }
    }
}
