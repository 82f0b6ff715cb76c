// One video in the grid: its portrait picture, the "Editing" badge while an AI works on it, its title and
// what it holds with its age. A click (or Return) opens it, or picks it in a chooser; the context menu (or
// the Menu key) renames it, moves it into a folder or deletes it; F2 renames it and Delete asks to delete it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

ItemDelegate {
    id: card

    required property string name
    required property string title
    required property string displayTitle
    required property string subtitle
    required property url thumb
    required property url latestRender
    required property bool working
    /// In a chooser: a click reports the video through `picked` instead of opening it, and the card has no
    /// menu, no keys of its own and takes no drops.
    property bool picking: false
    signal menuRequested(string name, string title)
    signal renameRequested(string name, string title)
    signal picked(string name)

    objectName: "videoCard-" + name
    Accessible.name: displayTitle
    Accessible.description: subtitle
    padding: 0
    focusPolicy: Qt.StrongFocus
    onClicked: picking ? card.picked(name) : App.openProject(name)

    onPressAndHold: if (!picking) card.menuRequested(card.name, card.title)
    Keys.onMenuPressed: if (!picking) card.menuRequested(card.name, card.title)
    Keys.onReturnPressed: card.clicked()
    Keys.onEnterPressed: card.clicked()
    Keys.onPressed: (event) => {
        if (card.picking) {
            event.accepted = false
        } else if (event.key === Qt.Key_F2) {
            card.renameRequested(card.name, card.title)
            event.accepted = true
        } else if (event.key === Qt.Key_Delete) {
            Browser.requestDelete(card.name)
            event.accepted = true
        }
    }
    MouseArea {
        anchors.fill: parent
        z: 1
        enabled: !card.picking
        acceptedButtons: Qt.RightButton
        onClicked: card.menuRequested(card.name, card.title)
    }

    background: Item {}
    contentItem: ColumnLayout {
        spacing: 7
        VideoPicture {
            objectName: "videoCardPicture"
            Layout.fillWidth: true
            Layout.preferredHeight: width / 0.75
            radius: 14
            latestRender: card.latestRender
            thumb: card.thumb
            border.color: card.visualFocus ? Theme.accent : "transparent"
            border.width: card.visualFocus ? 2 : 0
            EditingBadge {
                x: 8
                y: 8
                visible: card.working
            }
        }
        Text {
            objectName: "videoCardTitle"
            Layout.fillWidth: true
            text: card.displayTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "videoCardSubtitle"
            Layout.fillWidth: true
            text: card.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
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
