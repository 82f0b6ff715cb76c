// The steps that made a video, one row each: the author's mark, who and when, the step's text, its
// reason, where its material came from and its warnings. A row opens "How it was made" on its step.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Column {
    id: list
    required property var screen
    property var steps: []

    objectName: "historyList"
    spacing: 12
    leftPadding: 4
    rightPadding: 4

    Repeater {
        model: list.steps
        delegate: Button {
            id: row
            required property var modelData
            objectName: "historyStep." + modelData.id
            width: list.width - 8
            padding: 0
            focusPolicy: Qt.StrongFocus
            Accessible.name: modelData.who + " \u00B7 " + modelData.time + ": " + modelData.text
            Accessible.description: "Shows the conversation behind this step"
            onClicked: list.screen.showStep(modelData.id)
            background: Rectangle {
                color: "transparent"
                radius: 6
                border.width: row.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
            contentItem: RowLayout {
                spacing: 10
                StepMark { Layout.alignment: Qt.AlignTop; by: row.modelData.by }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        text: row.modelData.who + " \u00B7 " + row.modelData.time
                        textFormat: Text.PlainText
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        font.weight: Font.DemiBold
                    }
                    TextEdit {
                        objectName: "stepText"
                        Layout.fillWidth: true
                        text: row.modelData.text
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: Theme.text
                        selectionColor: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                        // A tap on the text opens the row as anywhere else; a drag selects.
                        TapHandler { onTapped: row.clicked() }
                    }
                    Text {
                        visible: row.modelData.why !== ""
                        Layout.fillWidth: true
                        text: "\u201C" + row.modelData.why + "\u201D"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.7)
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        font.italic: true
                    }
                    Text {
                        visible: row.modelData.source !== ""
                        text: row.modelData.source
                        textFormat: Text.PlainText
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                    }
                    StepChecks { model: row.modelData.checks }
                }
                // A speech bubble when a kept chat note is behind the step, else a chevron.
                Text {
                    objectName: "stepTrail"
                    Layout.alignment: Qt.AlignTop
                    topPadding: 4
                    text: row.modelData.fromChat ? "\u275D" : "\u203A"
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                }
            }
        }
    }
}
