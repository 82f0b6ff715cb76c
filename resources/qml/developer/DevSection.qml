// A titled group of the developer screens' lists, with an optional footer.
import QtQuick
import QtQuick.Layouts
import Kestrune

ColumnLayout {
    id: section

    property string header
    property string footer
    default property alias rows: card.data

    Layout.fillWidth: true
    spacing: 6
    Text {
        visible: section.header !== ""
        text: section.header
        textFormat: Text.PlainText
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 20
        radius: Theme.radiusSmall
        color: Theme.card
        border.color: Theme.hairline
        ColumnLayout {
            id: card
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
        }
    }
    Text {
        visible: section.footer !== ""
        Layout.fillWidth: true
        text: section.footer
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
    }
}
