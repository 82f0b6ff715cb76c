// One video in the grid: its picture (or a placeholder), title and what it holds. A click opens it; the
// context menu renames it, moves it into a folder or deletes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

ItemDelegate {
    id: card

    required property string name
    required property string title
    required property string detail
    required property string folder
    required property url thumb
    /// In a chooser: a click reports the video through `picked` instead of opening it, and the card has no
    /// menu and takes no drops.
    property bool picking: false
    signal menuRequested(string name, string title)
    signal picked(string name)

    objectName: "videoCard-" + name
    Accessible.name: title
    padding: 0
    onClicked: picking ? card.picked(name) : App.openProject(name)

    onPressAndHold: if (!picking) card.menuRequested(card.name, card.title)
    Keys.onMenuPressed: if (!picking) card.menuRequested(card.name, card.title)
    MouseArea {
        anchors.fill: parent
        z: 1
        enabled: !card.picking
        acceptedButtons: Qt.RightButton
        onClicked: card.menuRequested(card.name, card.title)
    }

    background: Item {}
    contentItem: ColumnLayout {
        spacing: 8
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: width * 16 / 9 * 0.5
            radius: Theme.radiusLarge
            color: Theme.card
            clip: true
            border.color: card.visualFocus ? Theme.accent : Theme.hairline
            border.width: card.visualFocus ? 2 : 1
            Image {
                anchors.fill: parent
                source: card.thumb
                visible: card.thumb.toString().length > 0
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 360
            }
            Text {
                anchors.centerIn: parent
                visible: card.thumb.toString().length === 0
                text: "▶"
                color: Theme.secondary
                font.pixelSize: 28
            }
        }
        Text {
            Layout.fillWidth: true
            text: card.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            text: card.folder.length > 0 ? card.detail + " · " + card.folder : card.detail
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
    }

    // Files dropped on a video are added to it.
    DropArea {
        id: videoDrop
        objectName: "videoDrop-" + card.name
        enabled: !card.picking
        anchors.fill: parent
        z: 2
        keys: ["text/uri-list"]
        onEntered: (drag) => { drag.accepted = Drops.accepts(drag.urls) }
        onDropped: (drop) => { Drops.dropOnVideo(card.name, drop.urls); drop.accept(Qt.CopyAction) }
    }
    DropHighlight { anchors.fill: parent; z: 2; visible: videoDrop.containsDrag }
}
