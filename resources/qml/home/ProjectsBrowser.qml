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
            KMenu {
                id: sortMenu
                Repeater {
                    model: [["recent", "Recently changed"], ["oldest", "Oldest first"], ["name", "Name"]]
                    KMenuItem {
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

    // Content: the folder sections, the collection, no match, or nothing yet.
    readonly property string content: withFolders ? Browser.folderContent : Browser.content

    // One place below the header for whichever content shows, made when it is shown: the browser's layout
    // then only follows that place's height, and what appears later (the first folder, the last folder
    // gone, a search without a match) is laid out from the start. The sections are positioners, not
    // layouts: each is exactly as tall as what it holds.
    Loader {
        objectName: "browserContent"
        Layout.fillWidth: true
        Layout.preferredHeight: item ? item.implicitHeight : 0
        sourceComponent: browser.content === "sections" ? sectionsComponent
                       : browser.content === "collection" ? collectionComponent
                       : browser.content === "noResults" ? noResultsComponent : emptyComponent
    }
    Component {
        id: collectionComponent
        VideoCollection {
            objectName: "videoCollection"
            model: Browser
            onMenuRequested: (n, t) => browser.openMenu(n, t)
            onRenameRequested: (n, t) => renameSheet.begin(n, t)
        }
    }
    Component {
        id: sectionsComponent
        Column {
            objectName: "folderSections"
            spacing: 22
            Repeater {
                model: Browser.sections
                Column {
                    id: section
                    required property var modelData
                    readonly property bool outside: modelData.id === ""
                    width: parent ? parent.width : 0
                    spacing: 14
                    // A folder's header: its name, with Rename and Delete folder in its menu.
                    Control {
                        id: header
                        objectName: section.outside ? "page-no-folder" : "page-folder-" + section.modelData.name
                        visible: !section.outside
                        width: section.width
                        focusPolicy: Qt.TabFocus
                        Accessible.role: Accessible.Heading
                        Accessible.name: "Folder " + section.modelData.name
                        Keys.onMenuPressed: folderMenu.popup(header, 0, header.height)
                        Keys.onPressed: (event) => {
                            if (event.key === Qt.Key_F2) {
                                Folders.beginRename(section.modelData.id)
                                event.accepted = true
                            } else if (event.key === Qt.Key_Delete) {
                                Folders.beginDelete(section.modelData.id)
                                event.accepted = true
                            }
                        }
                        TapHandler { acceptedButtons: Qt.RightButton; onTapped: folderMenu.popup() }
                        KMenu {
                            id: folderMenu
                            KMenuItem { text: "Rename"; onTriggered: Folders.beginRename(section.modelData.id) }
                            KMenuItem { text: "Delete folder"; onTriggered: Folders.beginDelete(section.modelData.id) }
                        }
                        background: Rectangle {
                            color: "transparent"
                            radius: Theme.radiusSmall
                            border.width: header.visualFocus ? 2 : 0
                            border.color: Theme.accent
                        }
                        contentItem: RowLayout {
                            spacing: 8
                            Text {
                                text: "▰"
                                color: Theme.text
                                font.pixelSize: Theme.headline
                            }
                            Text {
                                Layout.fillWidth: true
                                text: section.modelData.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.headline
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                    Text {
                        objectName: section.outside ? "noFolderLabel" : ""
                        visible: section.outside
                        text: "NO FOLDER"
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        font.bold: true
                    }
                    Text {
                        objectName: "folderEmpty-" + section.modelData.name
                        visible: section.modelData.count === 0
                        text: "No videos in this folder."
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                    VideoCollection {
                        width: section.width
                        height: implicitHeight
                        visible: section.modelData.count > 0
                        key: "-" + (section.outside ? "outside" : section.modelData.name)
                        model: BrowserSection { sourceModel: Browser; section: section.modelData.id }
                        onMenuRequested: (n, t) => browser.openMenu(n, t)
                        onRenameRequested: (n, t) => renameSheet.begin(n, t)
                    }
                }
            }
        }
    }
    Component {
        id: noResultsComponent
        ColumnLayout {
            objectName: "noResults"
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
    }
    Component {
        id: emptyComponent
        ColumnLayout {
            objectName: "emptyState"
            spacing: 10
            Item { Layout.preferredHeight: 60 - 10 }
            Text { Layout.alignment: Qt.AlignHCenter; text: "▶"; font.pixelSize: 34; color: Theme.secondary }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Your videos show up here."
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
        }
    }

    KMenu {
        id: menu
        objectName: "videoMenu"
        property string project
        property string projectTitle
        KMenuItem {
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
        KMenuItem {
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
        // Deleting cannot be undone: Return takes the safe choice, the focused "Cancel"; "Delete video" is
        // a Tab away.
        onOpened: cancelDelete.forceActiveFocus(Qt.TabFocusReason)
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
        // In a layout, so that the wrapped text's height reaches the dialog's once its width is known, not
        // as a binding loop.
        contentItem: ColumnLayout {
            Text {
                Layout.fillWidth: true
                text: Browser.deleteMessage
                wrapMode: Text.Wrap
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
        }
        footer: RowLayout {
            spacing: 10
            Item { Layout.fillWidth: true }
            KButton { id: cancelDelete; objectName: "cancelDelete"; kind: "card"; text: "Cancel"; Layout.bottomMargin: 16; onClicked: Browser.cancelDelete() }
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
