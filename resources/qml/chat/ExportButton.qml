// "Export" under a rendered movie: it asks the assistant, through a chat message, to export it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

AbstractButton {
    id: button

    text: "Export"
    Accessible.name: "Export"
    focusPolicy: Qt.StrongFocus
    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 8
    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 4
            Symbol { name: "square.and.arrow.down"; size: Theme.caption; color: Theme.gold }
            Text {
                text: button.text
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                color: Theme.gold
            }
        }
    }
}
