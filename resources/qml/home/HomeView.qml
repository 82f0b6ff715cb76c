// The home screen of the narrow window: the header with the account button, "New video" and the user's
// videos.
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

    /// "videos" or "explore": the page under the page bar, "videos" each time the screen is made.
    property string page: "videos"
    /// The Explore section last chosen while this screen lives.
    property string exploreSection: ""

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
        // The page bar: "Videos" and "Explore", the pill sliding under the chosen one.
        Rectangle {
            id: pageBar
            objectName: "homePageBar"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.gutter
            Layout.rightMargin: Theme.gutter
            Layout.bottomMargin: 14
            implicitHeight: 44
            radius: height / 2
            color: Theme.card
            readonly property var pages: [["videos", "Videos"], ["explore", "Explore"]]
            Rectangle {
                id: pill
                y: 4
                height: parent.height - 8
                width: (parent.width - 8) / 2
                x: 4 + (home.page === "explore" ? width : 0)
                radius: height / 2
                color: Theme.text
                Behavior on x { SpringAnimation { spring: 4; damping: 0.4; epsilon: 0.5 } }
            }
            Row {
                anchors.fill: parent
                anchors.margins: 4
                Repeater {
                    model: pageBar.pages
                    AbstractButton {
                        required property var modelData
                        readonly property bool on: home.page === modelData[0]
                        objectName: "homePage." + modelData[0]
                        width: (pageBar.width - 8) / 2
                        height: pageBar.height - 8
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData[1]
                        Accessible.checked: on
                        Accessible.checkable: true
                        focusPolicy: Qt.StrongFocus
                        contentItem: Text {
                            text: modelData[1]
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            color: parent.on ? Theme.inverse : Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.subheadline
                            font.weight: Font.DemiBold
                        }
                        background: Rectangle {
                            radius: height / 2
                            color: "transparent"
                            border.width: parent.visualFocus ? 2 : 0
                            border.color: Theme.accent
                        }
                        onClicked: home.page = modelData[0]
                    }
                }
            }
        }
        Loader {
            active: home.page === "explore"
            visible: active
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: Theme.gutter
            Layout.rightMargin: Theme.gutter
            sourceComponent: ExploreSections {
                Component.onCompleted: if (home.exploreSection.length > 0) section = home.exploreSection
                onSectionChanged: home.exploreSection = section
            }
        }
        ScrollView {
            id: scroll
            visible: home.page === "videos"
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
