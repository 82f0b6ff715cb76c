// One style of the gallery: its sample clip looping on a square (its still words until the clip is here,
// or without one), its name, and with the original sources shown, what it was modelled on.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../plan"

AbstractButton {
    id: tile

    property var captionStyle: ({})

    objectName: "captionStyleTile." + (captionStyle.id || "")
    Accessible.name: captionStyle.name || ""
    focusPolicy: Qt.StrongFocus
    implicitHeight: column.implicitHeight

    contentItem: ColumnLayout {
        id: column
        spacing: 6
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: width
            radius: 14
            clip: true
            color: "#1c1c1f"
            border.width: tile.visualFocus ? 2 : 0
            border.color: Theme.accent
            CaptionWords {
                // Not drawn under a playing clip.
                visible: !sample.playing
                anchors.centerIn: parent
                captionStyle: tile.captionStyle
                scale_: 0.78
                fitWidth: parent.width - 12
            }
            LoopingPreview {
                id: sample
                objectName: "captionStyleTileSample"
                anchors.fill: parent
                url: tile.captionStyle.video || ""
                radius: 14
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.captionStyle.name || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "captionStyleTileLine"
            visible: text.length > 0
            Layout.fillWidth: true
            text: tile.captionStyle.line || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
    }
}
