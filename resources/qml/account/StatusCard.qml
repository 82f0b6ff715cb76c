// A card of the connector sheet: a status dot (done, waiting, next, problem, idle) with the title and
// the status text, then whatever the card holds.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: card

    property string title
    property string statusKind: "idle"
    property string statusText
    default property alias content: body.data

    readonly property color dotColour: statusKind === "done" ? Theme.green
                                     : statusKind === "waiting" ? Theme.orange
                                     : statusKind === "next" ? Theme.gold
                                     : statusKind === "problem" ? Theme.red : Theme.grey

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 28
    radius: 16
    color: Theme.card

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                width: 14; height: 14; radius: 7
                color: Qt.rgba(card.dotColour.r, card.dotColour.g, card.dotColour.b, 0.35)
                Rectangle { anchors.centerIn: parent; width: 10; height: 10; radius: 5; color: card.dotColour }
            }
            Text {
                text: card.title
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            BusyIndicator {
                visible: card.statusKind === "waiting"
                running: visible
                Accessible.name: "Waiting"
                implicitWidth: 18
                implicitHeight: 18
            }
            Text {
                objectName: card.objectName + "Status"
                text: card.statusText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                Layout.preferredWidth: Math.min(implicitWidth, card.width * 0.6)
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
            }
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 12
            visible: children.length > 0
        }
    }
}
