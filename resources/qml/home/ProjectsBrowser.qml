// The user's videos as a grid of cards or a list of rows, with the count or title, sort menu, layout
// toggle, search, and the rename, move-to-folder and delete actions. The rules live in `Browser`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../storage"

ColumnLayout {
    id: browser

    property bool showsTitle: false
    property bool withFolders: false

    spacing: 14

    function openMenu(name, title) {
        menu.project = name
        menu.projectTitle = title
        menu.popup()
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            objectName: "browserHeader"
            text: browser.showsTitle ? "My projects" : Browser.countText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: browser.showsTitle ? 26 : Theme.headline
            font.bold: browser.showsTitle
            font.weight: browser.showsTitle ? Font.Bold : Font.DemiBold
        }
        Item { Layout.fillWidth: true }
        SymbolCircle {
            objectName: "newFolderButton"
            visible: browser.withFolders
            symbol: "+"
            Accessible.name: "New folder"
            onClicked: Folders.beginCreate()
        }
        SymbolCircle {
            id: sortButton
            objectName: "sortButton"
            symbol: "⇅"
            Accessible.name: "Sort"
            onClicked: sortMenu.popup(sortButton, 0, sortButton.height)
            Menu {
                id: sortMenu
                Repeater {
                    model: [["recent", "Recently changed"], ["oldest", "Oldest first"], ["name", "Name"]]
                    MenuItem {
                        required property var modelData
                        objectName: "sort-" + modelData[0]
                        text: modelData[1]
                        checkable: true
                        checked: Browser.sort === modelData[0]
                        onTriggered: Browser.sort = modelData[0]
                    }
                }
            }
        }
        Rectangle {
            implicitWidth: toggleRow.implicitWidth + 4
            implicitHeight: 36
            radius: height / 2
            color: Theme.card
            Row {
                id: toggleRow
                anchors.centerIn: parent
                spacing: 2
                Repeater {
                    model: [["grid", "▦", "Grid"], ["list", "☰", "List"]]
                    Button {
                        required property var modelData
                        objectName: "layout-" + modelData[0]
                        Accessible.name: modelData[2]
                        width: 36
                        height: 32
                        onClicked: Browser.layout = modelData[0]
                        contentItem: Text {
                            text: parent.modelData[1]
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: Theme.subheadline
                            color: Browser.layout === parent.modelData[0] ? Theme.inverse : Theme.text
                        }
                        background: Rectangle {
                            radius: height / 2
                            color: Browser.layout === parent.modelData[0] ? Theme.text : "transparent"
                        }
                    }
                }
            }
        }
    }

    KField {
        objectName: "searchField"
        Layout.fillWidth: true
        visible: Browser.searchVisible
        placeholderText: Browser.searchPrompt
        text: Browser.query
        onTextEdited: Browser.query = text
    }

    // Content: the collection, no match, or nothing yet.
    GridView {
        id: grid
        objectName: "videoGrid"
        Layout.fillWidth: true
        Layout.preferredHeight: contentHeight
        visible: Browser.content === "collection" && Browser.layout === "grid"
        interactive: false
        model: visible ? Browser : null
        readonly property int columns: Math.max(1, Math.floor((width + 12) / (150 + 12)))
        cellWidth: width / columns
        cellHeight: cellWidth * 0.5 * 16 / 9 * (1 - 12 / cellWidth) + 70
        delegate: Item {
            id: cell
            required property string name
            required property string title
            required property string detail
            required property string folder
            required property url thumb
            width: grid.cellWidth
            height: grid.cellHeight
            VideoCard {
                x: 6
                width: parent.width - 12
                name: cell.name
                title: cell.title
                detail: cell.detail
                folder: cell.folder
                thumb: cell.thumb
                onMenuRequested: (n, t) => browser.openMenu(n, t)
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: list.contentHeight + 8
        visible: Browser.content === "collection" && Browser.layout === "list"
        radius: Theme.radiusLarge
        color: Theme.card
        ListView {
            id: list
            objectName: "videoList"
            anchors.fill: parent
            anchors.topMargin: 4
            anchors.bottomMargin: 4
            interactive: false
            model: parent.visible ? Browser : null
            delegate: VideoRow {
                width: list.width
                last: index === list.count - 1
                onMenuRequested: (n, t) => browser.openMenu(n, t)
            }
        }
    }
    ColumnLayout {
        objectName: "noResults"
        Layout.fillWidth: true
        visible: Browser.content === "noResults"
        spacing: 6
        Text { Layout.alignment: Qt.AlignHCenter; text: "⌕"; font.pixelSize: 28; color: Theme.secondary }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "No videos match"
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Try another word, or clear the filters."
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
    }
    ColumnLayout {
        objectName: "emptyState"
        Layout.fillWidth: true
        Layout.topMargin: 60
        visible: Browser.content === "empty"
        spacing: 10
        Text { Layout.alignment: Qt.AlignHCenter; text: "▶"; font.pixelSize: 34; color: Theme.secondary }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Your videos show up here."
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
    }

    Menu {
        id: menu
        objectName: "videoMenu"
        property string project
        property string projectTitle
        MenuItem {
            objectName: "renameItem"
            text: "Rename…"
            onTriggered: renameSheet.begin(menu.project, menu.projectTitle)
        }
        FolderMoveMenu {
            id: moveMenu
            model: Folders
            project: menu.project
        }
        MenuSeparator {}
        MenuItem {
            objectName: "deleteItem"
            text: "Delete video"
            onTriggered: Browser.requestDelete(menu.project)
        }
    }

    RenameSheet { id: renameSheet }

    Dialog {
        id: deleteDialog
        objectName: "deleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Theme.scrim }
        leftPadding: 20
        rightPadding: 20
        visible: Browser.deleteOpen
        title: Browser.deleteTitle
        width: Math.min(parent ? parent.width - 32 : 420, 420)
        onClosed: Browser.cancelDelete()
        background: Rectangle { color: Theme.card; radius: Theme.radiusLarge }
        header: Text {
            text: deleteDialog.title
            textFormat: Text.PlainText
            padding: 20
            wrapMode: Text.Wrap
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        contentItem: Text {
            text: Browser.deleteMessage
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
        footer: RowLayout {
            spacing: 10
            Item { Layout.fillWidth: true }
            KButton { objectName: "cancelDelete"; kind: "card"; text: "Cancel"; Layout.bottomMargin: 16; onClicked: Browser.cancelDelete() }
            KButton {
                objectName: "confirmDelete"
                kind: "dark"
                text: "Delete video"
                onClicked: Browser.confirmDelete()
                Layout.rightMargin: 20
                Layout.bottomMargin: 16
            }
        }
    }
}
