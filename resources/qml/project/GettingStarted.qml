// The card of a video without media: "Choose your media", the sources menu, and "Continue without media".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: card
    required property var screen
    signal addMedia(Item anchor)

    objectName: "gettingStarted"

    ColumnLayout {
        anchors.fill: parent
        spacing: 18
        Item { Layout.fillHeight: true; Layout.preferredHeight: 1 }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "\u25A4"
            color: Theme.accent
            font.pixelSize: 40
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Choose your media"
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 28
            font.bold: true
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: "Add videos, photos or a voice recording,\nthen tell Kestro what to make."
            textFormat: Text.PlainText
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
        Button {
            id: add
            objectName: "gettingStartedAdd"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            text: "Add media"
            Accessible.name: text
            focusPolicy: Qt.StrongFocus
            leftPadding: 26; rightPadding: 26; topPadding: 14; bottomPadding: 14
            onClicked: card.addMedia(add)
            contentItem: Text {
                text: "+  " + add.text
                color: Theme.inverse
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            background: Rectangle {
                radius: height / 2
                color: Theme.text
                opacity: add.down ? 0.85 : 1
                border.width: add.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
        }
        Button {
            id: without
            objectName: "continueWithoutMedia"
            Layout.alignment: Qt.AlignHCenter
            text: "Continue without media"
            Accessible.name: text
            focusPolicy: Qt.StrongFocus
            leftPadding: 16; rightPadding: 16; topPadding: 8; bottomPadding: 8
            onClicked: card.screen.continueWithoutMedia()
            background: Rectangle { color: "transparent"; radius: 8; border.width: without.visualFocus ? 2 : 0; border.color: Theme.accent }
            contentItem: Text {
                text: without.text
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
            }
        }
        Item { Layout.fillHeight: true; Layout.preferredHeight: 2 }
    }
}
