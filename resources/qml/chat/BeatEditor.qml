// The sheet in which one entry of the beat plan is changed: the caller's labelled fields with their
// starting texts and a note for the AI. "Save" hands the texts back as they are and closes; "Cancel",
// Escape and a press outside close without passing anything.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    property string title
    property var labels: []
    property var values: []
    property string note
    signal saved(var values, string note)

    objectName: "beatEditor"
    width: Math.min(parent ? parent.width - 32 : 580, 580)
    height: Math.min(parent ? parent.height - 48 : 420, Math.max(380, form.implicitHeight + 40))

    // The texts being edited, taken from the caller's when the sheet opens.
    property var editing: []
    onAboutToShow: {
        editing = values.slice()
        fieldsRepeater.model = labels.length
        noteField.text = note
    }

    function save() {
        const texts = []
        for (let i = 0; i < labels.length; ++i) texts.push(fieldsRepeater.itemAt(i).text)
        sheet.saved(texts, noteField.text)
        sheet.close()
    }

    background: Rectangle { color: Theme.background; radius: Theme.radiusLarge; border.color: Theme.hairline }

    contentItem: Item {
        ColumnLayout {
            id: form
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 14
            RowLayout {
                Layout.fillWidth: true
                KButton {
                    objectName: "editorCancel"
                    kind: "link"
                    text: "Cancel"
                    fontSize: Theme.body
                    onClicked: sheet.close()
                }
                Item { Layout.fillWidth: true }
                KButton {
                    objectName: "editorSave"
                    kind: "link"
                    text: "Save"
                    fontSize: Theme.headline
                    onClicked: sheet.save()
                }
            }
            Text {
                objectName: "editorTitle"
                Layout.fillWidth: true
                text: sheet.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Repeater {
                id: fieldsRepeater
                model: 0
                delegate: LabelledField {
                    required property int index
                    objectName: "editorField" + index
                    Layout.fillWidth: true
                    caption: sheet.labels[index][0]
                    placeholder: sheet.labels[index][1]
                    text: sheet.editing[index] !== undefined ? sheet.editing[index] : ""
                    maxLines: 4
                }
            }
            LabelledField {
                id: noteField
                objectName: "editorNote"
                Layout.fillWidth: true
                caption: "Note for Kestro"
                placeholder: "Like \u201Cmake the title yellow\u201D"
                maxLines: 4
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened
        onActivated: sheet.save()
    }
}
