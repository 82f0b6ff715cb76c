// The home of the wide window: a sidebar (new video, the folders) beside "My projects".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../explore"
import "../storage"

Rectangle {
    id: home

    signal accountRequested()
    signal connectRequested()

    objectName: "wideHome"
    color: Theme.background
    Component.onCompleted: App.goHome()

    // Files dropped anywhere on home start a new video with them (a video's card, above
    // this, takes its own drops).
    DropArea {
        id: homeDrop
        objectName: "homeDrop"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => { drag.accepted = Drops.accepts(drag.urls) }
        onDropped: (drop) => { Drops.dropOnHome(drop.urls); drop.accept(Qt.CopyAction) }
    }
    RowLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            objectName: "sidebar"
            Layout.preferredWidth: Theme.sidebarWidth
            Layout.fillHeight: true
            color: Theme.card
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: Theme.gutter
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: "Kestro"
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 22
                        font.bold: true
                    }
                    SymbolCircle {
                        objectName: "accountButton"
                        symbol: "◉"
                        size: 32
                        Accessible.name: "Account"
                        onClicked: home.accountRequested()
                    }
                }
                KButton {
                    objectName: "newVideoButton"
                    Layout.fillWidth: true
                    text: "+  New video"
                    Accessible.name: "New video"
                    onClicked: App.newVideo()
                }
                ConnectionDot { Layout.fillWidth: true; onClicked: home.connectRequested() }
                WorkStatusLine { Layout.fillWidth: true }
                SidebarVideos {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: -8
                    Layout.rightMargin: -8
                }
            }
        }
        // Built each time it is chosen: it starts again on its first section.
        Loader {
            active: Sidebar.page === "explore"
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: ExplorePage {}
        }
        ScrollView {
            id: scroll
            visible: Sidebar.page !== "explore"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth - 2 * 24
                x: 24
                spacing: 18
                Item { Layout.preferredHeight: 12 }
                ProjectsBrowser {
                    Layout.fillWidth: true
                    showsTitle: true
                    withFolders: true
                }
                Item { Layout.preferredHeight: 30 }
            }
        }
    }
    DropHighlight {
        anchors.fill: parent
        anchors.margins: 8
        visible: homeDrop.containsDrag
        text: "Drop to start a new video"
    }
    FolderPrompts { model: Folders; dark: Theme.dark }
}
