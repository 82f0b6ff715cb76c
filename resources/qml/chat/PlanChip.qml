// A line of the beat plan card: a symbol in a 16-point column and a text of at most two lines.
import QtQuick
import QtQuick.Layouts
import Kestrune
import "../components"

RowLayout {
    id: chip

    property string symbol
    property string text
    property bool placeholder: false
    property color color: placeholder ? Theme.secondary : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.8)
    property bool italic: false

    Layout.fillWidth: true
    spacing: 4
    Symbol {
        Layout.preferredWidth: 16
        Layout.alignment: Qt.AlignTop
        name: chip.symbol
        size: Theme.caption
        color: chip.color
    }
    Text {
        Layout.fillWidth: true
        text: chip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        font.italic: chip.italic
        color: chip.color
    }
}
