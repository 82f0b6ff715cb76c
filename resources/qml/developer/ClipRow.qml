// One clip of the developer screen: its thumbnail, its id, and its analysis state or the record's summary.
// Opens the clip's analysis details once the record exists.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

ItemDelegate {
    id: row

    required property var clip
    signal open(string id)

    objectName: "clipRow-" + clip.id
    Layout.fillWidth: true
    enabled: clip.enabled
    Accessible.name: clip.id
    Accessible.description: clip.summary
    padding: 4
    background: Rectangle { radius: 8; color: row.down ? Theme.hairline : "transparent" }
    onClicked: row.open(clip.id)
    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            Layout.preferredWidth: 72
            Layout.preferredHeight: 44
            radius: 6
            color: Theme.hairline
            clip: true
            Image {
                anchors.fill: parent
                source: row.clip.thumb
                visible: status === Image.Ready
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                sourceSize.width: 144
                sourceSize.height: 88
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: row.clip.id
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Text {
                visible: row.clip.state === "queued"
                text: "Queued"
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
            }
            ColumnLayout {
                visible: row.clip.state === "analyzing"
                spacing: 2
                ProgressBar { Layout.fillWidth: true; from: 0; to: 1; value: row.clip.progress; Accessible.name: row.clip.stage }
                Text { text: row.clip.stage; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.caption }
            }
            Text {
                visible: row.clip.state === "failed"
                Layout.fillWidth: true
                text: row.clip.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
            Text {
                objectName: "clipSummary"
                visible: row.clip.summary !== ""
                text: row.clip.summary
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
            Text {
                visible: row.clip.rotation !== ""
                text: "\u21BB " + row.clip.rotation
                color: Theme.orange
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }
    }
}
