// One caption look in a grid: its sample on a square (or the "None" square), a ring when chosen, its name.
// A style with a sample clip plays it over its still once the clip is here.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

AbstractButton {
    id: tile

    property string name
    property var captionStyle: ({})
    property bool none: false
    property bool selected: false

    Accessible.name: name
    Accessible.checked: selected
    focusPolicy: Qt.StrongFocus
    implicitHeight: column.implicitHeight

    contentItem: ColumnLayout {
        id: column
        spacing: 6
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: width
            radius: 12
            clip: true
            color: Theme.card
            Text {
                visible: tile.none
                anchors.centerIn: parent
                text: "⊘"
                textFormat: Text.PlainText
                color: Theme.secondary
                font.pixelSize: 30
            }
            Rectangle {
                visible: !tile.none
                anchors.fill: parent
                anchors.margins: 0
                radius: 12
                gradient: Gradient {
                    GradientStop { position: 0; color: "#525252" }
                    GradientStop { position: 1; color: "#292929" }
                }
                CaptionWords {
                    anchors.centerIn: parent
                    captionStyle: tile.captionStyle
                    scale_: 0.55
                    fitWidth: parent.width - 12
                }
                LoopingPreview {
                    objectName: "captionTileSample"
                    anchors.fill: parent
                    url: tile.none ? "" : (tile.captionStyle.video || "")
                    radius: 12
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: "transparent"
                border.width: tile.selected ? 2.5 : (tile.visualFocus ? 2 : 0)
                border.color: tile.selected ? Theme.gold : Theme.accent
            }
        }
        Text {
            Layout.fillWidth: true
            text: tile.name
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            color: tile.selected ? Theme.text : Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
        }
    }
}
