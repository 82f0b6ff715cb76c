// A section of a sheet's form: an optional header, rows on a card, an optional footer.
import QtQuick
import QtQuick.Layouts
import Kestrune

ColumnLayout {
    id: section

    property string header
    property string footer
    property bool plain: false
    default property alias rows: card.data

    Layout.fillWidth: true
    spacing: 6
    Text {
        visible: section.header !== ""
        text: section.header.toUpperCase()
        textFormat: Text.PlainText
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
        Layout.leftMargin: 14
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + (section.plain ? 0 : 8)
        radius: 12
        color: section.plain ? "transparent" : Theme.card
        ColumnLayout {
            id: card
            x: section.plain ? 0 : 14
            y: section.plain ? 0 : 4
            width: parent.width - 2 * x
            spacing: 0
        }
    }
    Text {
        visible: section.footer !== ""
        text: section.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
        Layout.fillWidth: true
        Layout.leftMargin: 14
        Layout.rightMargin: 14
    }
}
