// One video in the list: a small portrait picture, the title and what it holds with its age, the
// "Editing" badge while an AI works on it, and a chevron. The keys are the card's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

ItemDelegate {
    id: row

    required property string name
    required property string title
    required property string displayTitle
    required property string subtitle
    required property url thumb
    required property url latestRender
    required property bool working
    property bool last: false
    signal menuRequested(string name, string title)
    signal renameRequested(string name, string title)

    objectName: "videoRow-" + name
    Accessible.name: displayTitle
    Accessible.description: subtitle
    implicitHeight: 80
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    focusPolicy: Qt.StrongFocus
    onClicked: App.openProject(name)

    onPressAndHold: row.menuRequested(row.name, row.title)
    Keys.onMenuPressed: row.menuRequested(row.name, row.title)
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_F2) {
            row.renameRequested(row.name, row.title)
            event.accepted = true
        } else if (event.key === Qt.Key_Delete) {
            Browser.requestDelete(row.name)
            event.accepted = true
        }
    }
    MouseArea {
        anchors.fill: parent
        z: 1
        acceptedButtons: Qt.RightButton
        onClicked: row.menuRequested(row.name, row.title)
    }

    background: Rectangle {
        color: row.down ? Theme.hairline : "transparent"
        border.width: row.visualFocus ? 2 : 0
        border.color: Theme.accent
        radius: Theme.radiusSmall
    }
    contentItem: RowLayout {
        spacing: 12
        VideoPicture {
            Layout.preferredWidth: 48
            Layout.preferredHeight: 64
            radius: 8
            size: 128
            latestRender: row.latestRender
            thumb: row.thumb
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                objectName: "videoRowTitle"
                Layout.fillWidth: true
                text: row.displayTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "videoRowSubtitle"
                Layout.fillWidth: true
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }
        EditingBadge { visible: row.working }
        Text {
            text: "›"
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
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
