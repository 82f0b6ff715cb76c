// The caption style chooser: filter chips, sections of live samples with a "None" tile, and the button
// that confirms. Cancel, Escape or a click outside report nothing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../catalogs"

Sheet {
    id: sheet

    property alias current: picker.current
    readonly property alias picker: picker
    signal chosen(var id)

    objectName: "captionPicker"
    large: true
    onAboutToShow: picker.reset()

    CaptionPickerModel {
        id: picker
        onChosen: (id) => sheet.chosen(id)
    }

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: confirmButton.clicked()
        Keys.onEnterPressed: confirmButton.clicked()

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8

            SheetHeader {
                Layout.fillWidth: true
                prefix: "captionPicker"
                title: "Caption style"
                onCancel: sheet.close()
            }
            CaptionFilterBar {
                Layout.fillWidth: true
                Layout.leftMargin: -16
                Layout.rightMargin: -16
                names: picker.filterNames
                selection: picker.filter
                onSelected: (name) => { picker.filter = name }
            }
            ListView {
                id: sectionList
                objectName: "captionSections"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 14
                model: picker.sections
                ScrollBar.vertical: ScrollBar {}
                delegate: ColumnLayout {
                    id: section
                    required property var modelData
                    width: sectionList.width
                    spacing: 8
                    readonly property int columns: Math.max(2, Math.floor((width + 12) / (150 + 12)))
                    readonly property real tileWidth: (width - (columns - 1) * 12) / columns
                    Text {
                        Layout.topMargin: 4
                        text: section.modelData.name
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.headline
                        font.weight: Font.DemiBold
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 12
                        CaptionTile {
                            visible: section.modelData.none
                            width: section.tileWidth
                            objectName: "captionTile.none"
                            name: "None"
                            none: true
                            selected: picker.shown === undefined || picker.shown === null
                            onClicked: picker.pickNone()
                        }
                        Repeater {
                            model: section.modelData.styles
                            CaptionTile {
                                required property var modelData
                                width: section.tileWidth
                                objectName: "captionTile." + modelData.id
                                name: modelData.name
                                captionStyle: modelData
                                selected: picker.shown === modelData.id
                                onClicked: picker.pick(modelData.id)
                            }
                        }
                    }
                }
            }
            Button {
                id: confirmButton
                objectName: "captionConfirm"
                Accessible.name: text
                text: picker.confirmLabel
                Layout.fillWidth: true
                topPadding: 15
                bottomPadding: 15
                contentItem: Text {
                    text: confirmButton.text
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    color: "black"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: 16
                    color: Theme.gold
                    border.width: confirmButton.visualFocus ? 2 : 0
                    border.color: Theme.text
                }
                onClicked: {
                    picker.confirm()
                    sheet.close()
                }
            }
        }
    }
}
