// A settings card of the account sheet: a title, a note and, on the right, its control.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: card

    property string title
    property string note
    default property alias control: controlSlot.data

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 24
    radius: Theme.radius
    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Text {
                Layout.fillWidth: true
                text: card.title
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                wrapMode: Text.Wrap
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                visible: card.note.length > 0
                text: card.note
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }
        Item {
            id: controlSlot
            Layout.preferredWidth: Math.max(childrenRect.width, 56)
            Layout.preferredHeight: childrenRect.height
        }
    }
}
