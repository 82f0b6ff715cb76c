// The steps that made a video, one row each: the author's mark, who and when, the step's text, its
// reason, where its material came from and its warnings.
import QtQuick
import QtQuick.Layouts
import Kestrune

Column {
    id: list
    property var steps: []

    objectName: "historyList"
    spacing: 12
    leftPadding: 4
    rightPadding: 4

    Repeater {
        model: list.steps
        delegate: RowLayout {
            id: row
            required property var modelData
            width: list.width - 8
            spacing: 10
            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 24; height: 24; radius: 12
                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
                Text {
                    anchors.centerIn: parent
                    text: row.modelData.by === "ai" ? "\u2726" : row.modelData.by === "you" ? "\u25CF" : "\u25A4"
                    // The user's and the app's marks take the text colour: white would vanish on a light card.
                    color: row.modelData.by === "ai" ? Theme.gold
                         : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.8)
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
            }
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
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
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
                Repeater {
                    model: row.modelData.checks
                    delegate: Text {
                        required property string modelData
                        Layout.fillWidth: true
                        text: "\u26A0 " + modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.orange
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                    }
                }
            }
            Text {
                Layout.alignment: Qt.AlignTop
                topPadding: 4
                text: row.modelData.fromChat ? "\u2026" : ""
                color: Theme.secondary
                font.pixelSize: Theme.caption
            }
        }
    }
}
