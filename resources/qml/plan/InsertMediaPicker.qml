// The project's media to insert into the video, by kind; a tap marks or unmarks a file in the plan (saved
// at once), and the row at the foot adds something new from a media source.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    property var model
    signal addNew(string source)

    objectName: "insertMediaPicker"
    large: true

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            SheetHeader {
                Layout.fillWidth: true
                prefix: "insertMedia"
                title: "Insert media"
                confirmText: "Done"
                onCancel: sheet.close()
                onConfirm: sheet.close()
            }
            Flickable {
                id: flick
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: width
                contentHeight: groups.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                ColumnLayout {
                    id: groups
                    width: flick.width
                    spacing: 18
                    Text {
                        visible: sheet.model && sheet.model.mediaGroups.length === 0
                        Layout.fillWidth: true
                        text: "Nothing in this project's Media yet. Add something new, and it shows up here too."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                    Repeater {
                        model: sheet.model ? sheet.model.mediaGroups : []
                        ColumnLayout {
                            id: group
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 12
                            readonly property int columns: Math.max(2, Math.floor((width + 12) / (128 + 12)))
                            readonly property real tileWidth: (width - (columns - 1) * 12) / columns
                            Text {
                                text: group.modelData.title
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.headline
                                font.weight: Font.DemiBold
                            }
                            Flow {
                                Layout.fillWidth: true
                                spacing: 12
                                Repeater {
                                    model: group.modelData.clips
                                    AbstractButton {
                                        id: tile
                                        required property var modelData
                                        objectName: "insertMedia.item." + modelData.id
                                        Accessible.name: modelData.kind + " " + modelData.name
                                        Accessible.checked: modelData.marked
                                        focusPolicy: Qt.StrongFocus
                                        width: group.tileWidth
                                        implicitHeight: tileColumn.implicitHeight
                                        onClicked: sheet.model.toggleInserted(modelData.id)
                                        contentItem: ColumnLayout {
                                            id: tileColumn
                                            spacing: 6
                                            Item {
                                                Layout.fillWidth: true
                                                Layout.preferredHeight: width
                                                PlanThumb {
                                                    file: tile.modelData.file
                                                    kind: tile.modelData.kind
                                                    corner: 12
                                                }
                                                Rectangle {
                                                    anchors.fill: parent
                                                    radius: 12
                                                    color: "transparent"
                                                    border.width: tile.modelData.marked ? 2.5 : (tile.visualFocus ? 2 : 0)
                                                    border.color: tile.modelData.marked ? Theme.gold : Theme.accent
                                                }
                                                Rectangle {
                                                    visible: tile.modelData.marked
                                                    anchors.top: parent.top
                                                    anchors.right: parent.right
                                                    anchors.margins: 6
                                                    width: 24
                                                    height: 24
                                                    radius: 12
                                                    color: Theme.gold
                                                    Text {
                                                        anchors.centerIn: parent
                                                        text: "✓"
                                                        textFormat: Text.PlainText
                                                        color: "black"
                                                        font.pixelSize: 14
                                                        font.bold: true
                                                    }
                                                }
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: tile.modelData.name
                                                textFormat: Text.PlainText
                                                elide: Text.ElideRight
                                                color: tile.modelData.marked ? Theme.text : Theme.secondary
                                                font.family: Theme.fontFamily
                                                font.pixelSize: Theme.caption
                                                font.weight: Font.DemiBold
                                            }
                                            Text {
                                                text: tile.modelData.kind
                                                textFormat: Text.PlainText
                                                color: Theme.secondary
                                                font.family: Theme.fontFamily
                                                font.pixelSize: 11
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Button {
                        id: addNewButton
                        objectName: "insertMedia.addNew"
                        Accessible.name: "Add something new"
                        Layout.fillWidth: true
                        padding: 14
                        focusPolicy: Qt.StrongFocus
                        onClicked: sourceMenu.open()
                        background: Rectangle {
                            radius: 16
                            color: Theme.card
                            border.width: addNewButton.visualFocus ? 2 : 0
                            border.color: Theme.accent
                        }
                        contentItem: RowLayout {
                            spacing: 12
                            Text {
                                text: "+"
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.pixelSize: Theme.headline + 4
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                Text {
                                    text: "Add something new"
                                    textFormat: Text.PlainText
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.headline
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    text: "Photos, Files, or a recording"
                                    textFormat: Text.PlainText
                                    color: Theme.secondary
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.subheadline
                                }
                            }
                        }
                        Popup {
                            id: sourceMenu
                            objectName: "insertMedia.sources"
                            y: addNewButton.height + 4
                            padding: 6
                            focus: true
                            background: Rectangle {
                                radius: Theme.radiusSmall
                                color: Theme.card
                                border.color: Theme.hairline
                            }
                            contentItem: Column {
                                spacing: 2
                                Repeater {
                                    model: [{ source: "files", label: "Files and pictures" },
                                            { source: "camera", label: "Camera" },
                                            { source: "voice", label: "Record your voice" }]
                                    ItemDelegate {
                                        id: sourceItem
                                        required property var modelData
                                        objectName: "insertMedia.source." + modelData.source
                                        Accessible.name: modelData.label
                                        width: 220
                                        focusPolicy: Qt.StrongFocus
                                        contentItem: Text {
                                            text: sourceItem.modelData.label
                                            textFormat: Text.PlainText
                                            color: Theme.text
                                            font.family: Theme.fontFamily
                                            font.pixelSize: Theme.body
                                        }
                                        background: Rectangle {
                                            radius: 8
                                            color: sourceItem.down || sourceItem.hovered || sourceItem.visualFocus
                                                   ? Theme.hairline : "transparent"
                                        }
                                        onClicked: {
                                            sourceMenu.close()
                                            sheet.addNew(modelData.source)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
