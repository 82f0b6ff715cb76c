// The sidebar's videos: "My projects", the "VIDEOS" header (open or close the list, a new folder),
// then the folder sections with their videos and the videos in no folder. Files dropped on a video's
// row join that video.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../storage"

ColumnLayout {
    id: videos

    spacing: 2
    Component.onCompleted: Sidebar.syncOnAppear()

    component SidebarRow: ItemDelegate {
        id: rowItem
        property bool selected: false
        property bool targeted: false
        Layout.fillWidth: true
        leftPadding: 8
        rightPadding: 8
        topPadding: 6
        bottomPadding: 6
        hoverEnabled: true
        background: Rectangle {
            radius: 9
            color: rowItem.selected ? Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.12)
                 : rowItem.hovered ? Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.05) : "transparent"
            border.width: rowItem.targeted ? 2 : rowItem.visualFocus ? 1 : 0
            border.color: rowItem.targeted ? Theme.gold : Theme.accent
        }
    }

    Repeater {
        model: [{ page: "projects", text: "My projects", symbol: "square.grid.2x2", entry: "myProjectsEntry" },
                { page: "explore", text: "Explore", symbol: "sparkles.rectangle.stack", entry: "exploreEntry" }]
        SidebarRow {
            required property var modelData
            objectName: modelData.entry
            Accessible.name: modelData.text
            selected: modelData.page === "explore" ? Sidebar.exploreSelected : Sidebar.projectsSelected
            onClicked: Sidebar.go(modelData.page)
            contentItem: RowLayout {
                spacing: 10
                Symbol { Layout.preferredWidth: 28; name: modelData.symbol; color: Theme.text; size: Theme.body }
                Text {
                    Layout.fillWidth: true
                    text: modelData.text
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 12
        Layout.leftMargin: 8
        Layout.rightMargin: 4
        spacing: 2
        Button {
            objectName: "videosToggle"
            Accessible.name: Sidebar.videosOpen ? "Hide videos" : "Show videos"
            Layout.fillWidth: true
            flat: true
            padding: 4
            onClicked: Sidebar.toggleVideos()
            background: Item {}
            contentItem: RowLayout {
                spacing: 6
                Text {
                    text: "VIDEOS"
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.bold: true
                }
                Text {
                    text: "⌄"
                    rotation: Sidebar.videosOpen ? 0 : -90
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                    font.bold: true
                    Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "hiddenCount"
                    visible: Sidebar.hiddenCount > 0
                    text: Sidebar.hiddenCount
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.weight: Font.DemiBold
                }
            }
        }
        Button {
            objectName: "newFolderButton"
            Accessible.name: "New folder"
            implicitWidth: 26
            implicitHeight: 26
            flat: true
            onClicked: Sidebar.newFolder()
            background: Rectangle { radius: 6; color: parent.hovered ? Theme.hairline : "transparent" }
            contentItem: Text {
                text: "+"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: Theme.secondary
                font.pixelSize: Theme.headline
                font.bold: true
            }
        }
    }

    ListView {
        id: list
        objectName: "sidebarList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 2
        model: Sidebar.rows
        ScrollBar.vertical: ScrollBar {}
        delegate: Loader {
            id: row
            required property var modelData
            width: ListView.view.width
            sourceComponent: modelData.kind === "folder" ? folderHeader
                           : modelData.kind === "video" ? videoRow : note
        }
    }

    Component {
        id: note
        Text {
            // The loader's row: "NO FOLDER", "No videos in this folder." or the empty list's words.
            property var data_: parent ? parent.modelData : ({})
            objectName: data_.kind === "folderEmpty" ? "folderEmpty-" + data_.name : data_.kind === "empty" ? "sidebarEmpty" : ""
            text: data_.text || ""
            wrapMode: Text.Wrap
            leftPadding: data_.kind === "folderEmpty" ? 28 : 8
            topPadding: data_.kind === "label" ? 12 : 6
            bottomPadding: data_.kind === "label" ? 2 : 6
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.bold: data_.kind === "label"
        }
    }

    Component {
        id: folderHeader
        SidebarRow {
            id: header
            property var data_: parent ? parent.modelData : ({})
            objectName: "folder-" + data_.name
            Accessible.name: "Folder " + data_.name
            onClicked: Sidebar.toggleFolder(data_.id)
            TapHandler { acceptedButtons: Qt.RightButton; onTapped: folderMenu.popup() }
            KMenu {
                id: folderMenu
                KMenuItem { text: "Rename"; onTriggered: Folders.beginRename(header.data_.id) }
                KMenuItem { text: "Delete folder"; onTriggered: Folders.beginDelete(header.data_.id) }
            }
            contentItem: RowLayout {
                spacing: 10
                Text {
                    Layout.preferredWidth: 28
                    horizontalAlignment: Text.AlignHCenter
                    text: header.data_.collapsed ? "▭" : "▬"
                    color: Theme.text
                    font.pixelSize: Theme.subheadline
                }
                Text {
                    Layout.fillWidth: true
                    text: header.data_.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                Text {
                    visible: header.data_.count > 0
                    text: header.data_.count
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.weight: Font.DemiBold
                }
                Text {
                    text: "⌄"
                    rotation: header.data_.collapsed ? -90 : 0
                    color: Theme.secondary
                    font.pixelSize: Theme.caption
                    font.bold: true
                }
            }
        }
    }

    Component {
        id: videoRow
        SidebarRow {
            id: video
            property var data_: parent ? parent.modelData : ({})
            objectName: "project-" + data_.name
            Accessible.name: data_.title
            leftPadding: 8 + (data_.indented ? 16 : 0)
            selected: data_.selected
            targeted: rowDrop.containsDrag
            onClicked: Sidebar.open(data_.name)
            TapHandler { acceptedButtons: Qt.RightButton; onTapped: videoMenu.popup() }
            KMenu {
                id: videoMenu
                FolderMoveMenu { model: Folders; project: video.data_.name }
                MenuSeparator {}
                KMenuItem { text: "Delete video"; onTriggered: Browser.requestDelete(video.data_.name) }
            }
            DropArea {
                id: rowDrop
                anchors.fill: parent
                keys: ["text/uri-list"]
                onEntered: (drag) => { drag.accepted = Drops.accepts(drag.urls) }
                onDropped: (drop) => { Drops.dropOnVideo(video.data_.name, drop.urls); drop.accept(Qt.CopyAction) }
            }
            contentItem: RowLayout {
                spacing: 10
                Rectangle {
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 38
                    radius: 6
                    color: Theme.background
                    clip: true
                    Image {
                        anchors.fill: parent
                        visible: status === Image.Ready
                        source: video.data_.thumb || ""
                        sourceSize.width: 56
                        asynchronous: true
                        fillMode: Image.PreserveAspectCrop
                    }
                    Text { anchors.centerIn: parent; text: "▶"; color: Theme.secondary; font.pixelSize: 10 }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        Layout.fillWidth: true
                        text: video.data_.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "subtitle-" + video.data_.name
                        Layout.fillWidth: true
                        text: video.data_.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                    }
                }
                Text { visible: video.data_.working; text: "✦"; color: Theme.accent; font.pixelSize: Theme.caption }
            }
        }
    }
}
