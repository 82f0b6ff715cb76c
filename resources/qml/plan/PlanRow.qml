// A row of the plan tab that opens something: a thumbnail, a title over a subtitle, and a chevron.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

ItemDelegate {
    id: row

    property string title
    property string subtitle
    property int subtitleLines: 0
    property int thumbWidth: 50
    property int thumbHeight: 50
    property alias thumbnail: thumb.data

    width: parent ? parent.width : implicitWidth
    padding: 14
    focusPolicy: Qt.StrongFocus
    Accessible.name: title
    Accessible.description: subtitle
    background: Rectangle {
        color: row.down || row.hovered ? Theme.hairline : "transparent"
        border.width: row.visualFocus ? 2 : 0
        border.color: Theme.accent
        radius: 18
    }
    contentItem: RowLayout {
        spacing: 14
        Item {
            id: thumb
            implicitWidth: row.thumbWidth
            implicitHeight: row.thumbHeight
            clip: true
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: row.title
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: row.subtitle
                textFormat: Text.PlainText
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                wrapMode: Text.Wrap
                maximumLineCount: row.subtitleLines > 0 ? row.subtitleLines : 1000
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Text {
            visible: row.enabled
            text: "›"
            textFormat: Text.PlainText
            color: Theme.secondary
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
    }
}
