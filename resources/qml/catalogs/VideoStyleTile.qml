// One video style as a portrait card: its sample clip looping (or the film placeholder without one), its
// name and tagline. Selected (in the picker) it wears a gold border.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

AbstractButton {
    id: tile

    property var videoStyle: ({})
    property bool selected: false

    objectName: "videoStyleTile." + (videoStyle.id || "")
    Accessible.role: Accessible.Button
    Accessible.name: videoStyle.name || ""
    Accessible.checkable: true
    Accessible.checked: selected
    focusPolicy: Qt.StrongFocus
    implicitHeight: column.implicitHeight

    contentItem: ColumnLayout {
        id: column
        spacing: 6
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: width * 16 / 9
            radius: 14
            clip: true
            color: tile.videoStyle.video ? "transparent" : Theme.card
            Symbol {
                anchors.centerIn: parent
                visible: !tile.videoStyle.video
                name: "film"
                size: Theme.title
                color: Theme.secondary
            }
            LoopingPreview {
                objectName: "videoStyleTileSample"
                anchors.fill: parent
                visible: !!tile.videoStyle.video
                url: tile.videoStyle.video || ""
                radius: 14
            }
            Rectangle {
                anchors.fill: parent
                radius: 14
                color: "transparent"
                border.width: tile.selected || tile.visualFocus ? 2.5 : 1
                border.color: tile.selected || tile.visualFocus ? Theme.gold
                                                                : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.videoStyle.name || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            text: tile.videoStyle.tagline || ""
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
