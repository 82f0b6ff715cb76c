// A card that opens to the list of its steps: "<title> · N steps".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: card
    required property var screen
    property string title
    property var steps: []
    property bool open: false

    objectName: "historyCard"
    implicitHeight: column.implicitHeight + 28
    radius: 16
    color: Theme.card

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 10
        Button {
            id: header
            objectName: "historyCardHeader"
            width: parent.width
            Accessible.name: label.text
            focusPolicy: Qt.StrongFocus
            padding: 0
            onClicked: card.open = !card.open
            background: Rectangle { color: "transparent"; border.width: header.visualFocus ? 2 : 0; border.color: Theme.accent; radius: 6 }
            contentItem: RowLayout {
                spacing: 6
                Text { text: "\u21BA"; color: Theme.secondary; font.pixelSize: Theme.caption }
                Text {
                    id: label
                    objectName: "historyCardTitle"
                    Layout.fillWidth: true
                    text: card.title + " \u00B7 " + card.steps.length + " step" + (card.steps.length === 1 ? "" : "s")
                    textFormat: Text.PlainText
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.weight: Font.DemiBold
                }
                Text {
                    text: "\u2304"
                    color: Theme.secondary
                    rotation: card.open ? 180 : 0
                    Behavior on rotation { SpringAnimation { spring: 4; damping: 0.35 } }
                }
            }
        }
        HistoryList {
            visible: card.open
            opacity: card.open ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
            width: parent.width
            screen: card.screen
            steps: card.steps
        }
    }
}
