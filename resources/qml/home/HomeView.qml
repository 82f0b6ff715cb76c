// The home screen of the narrow window: the header with the account button, "New video" and the user's
// videos.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../storage"

Rectangle {
    id: home

    signal accountRequested()
    signal connectRequested()

    objectName: "homeView"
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
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.gutter
            Layout.rightMargin: Theme.gutter
            Layout.topMargin: 6
            Layout.bottomMargin: 12
            spacing: 10
            Text {
                text: "Kestro"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            ConnectionDot { onClicked: home.connectRequested() }
            SymbolCircle {
                objectName: "accountButton"
                symbol: "◉"
                Accessible.name: "Account"
                onClicked: home.accountRequested()
            }
        }
        WorkStatusLine {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.gutter
            Layout.rightMargin: Theme.gutter
            Layout.bottomMargin: visible ? 10 : 0
        }
        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth - 2 * Theme.gutter
                x: Theme.gutter
                spacing: 18
                KButton {
                    objectName: "newVideoButton"
                    Layout.fillWidth: true
                    text: "+  New video"
                    Accessible.name: "New video"
                    radius: Theme.radiusLarge
                    onClicked: App.newVideo()
                }
                ProjectsBrowser { Layout.fillWidth: true }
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
