// The open video's current edit in the developer screen: its length and pieces, and what the render
// queue is doing with it (rendering, ready to watch, or the last failure). Opens the render player.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

ItemDelegate {
    id: row

    required property var edit
    signal open()

    objectName: "editRow"
    Layout.fillWidth: true
    Accessible.name: edit.title
    Accessible.description: edit.rendering ? "Rendering on this computer" : edit.latest != "" ? "Ready to watch" : edit.error
    padding: 4
    background: Rectangle { radius: 8; color: row.down ? Theme.hairline : "transparent" }
    onClicked: row.open()
    contentItem: RowLayout {
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "editRowTitle"
                text: row.edit.title
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            ColumnLayout {
                visible: row.edit.rendering
                Layout.fillWidth: true
                spacing: 2
                RenderProgress { value: row.edit.progress }
                Text {
                    text: "Rendering on this computer\u2026"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
            }
            Text {
                objectName: "editRowState"
                visible: !row.edit.rendering && text !== ""
                Layout.fillWidth: true
                text: row.edit.latest != "" ? "Ready to watch" : row.edit.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: row.edit.latest != "" ? Theme.secondary : Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }
        Text {
            text: "\u203A"
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title
        }
    }
}
