// One video in the list: a small picture, the title and what it holds.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

ItemDelegate {
    id: row

    required property string name
    required property string title
    required property string detail
    required property string updated
    required property url thumb
    required property int index
    property bool last: false
    signal menuRequested(string name, string title)

    objectName: "videoRow-" + name
    Accessible.name: title
    height: 64
    padding: 0
    onClicked: App.openProject(name)

    onPressAndHold: row.menuRequested(row.name, row.title)
    Keys.onMenuPressed: row.menuRequested(row.name, row.title)
    MouseArea {
        anchors.fill: parent
        z: 1
        acceptedButtons: Qt.RightButton
        onClicked: row.menuRequested(row.name, row.title)
    }

    background: Rectangle { color: row.down || row.visualFocus ? Theme.hairline : "transparent" }
    contentItem: RowLayout {
        spacing: 12
        Item { Layout.preferredWidth: 2 }
        Rectangle {
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            radius: 10
            color: Theme.fieldFill
            clip: true
            Image {
                anchors.fill: parent
                source: row.thumb
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 96
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: row.detail + " · " + row.updated
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }
    }
    Rectangle {
        visible: !row.last
        x: 76
        width: parent.width - 76
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.hairline
    }

    // Files dropped on a video are added to it.
    DropArea {
        id: videoDrop
        objectName: "videoDrop-" + row.name
        anchors.fill: parent
        z: 2
        keys: ["text/uri-list"]
        onEntered: (drag) => { drag.accepted = Drops.accepts(drag.urls) }
        onDropped: (drop) => { Drops.dropOnVideo(row.name, drop.urls); drop.accept(Qt.CopyAction) }
    }
    DropHighlight { anchors.fill: parent; z: 2; visible: videoDrop.containsDrag }
}
