// The "Move to Folder" submenu of a video's context menu: its entries come from
// FolderPromptsModel.moveMenu(project) and are run by activateMoveEntry.
import QtQuick
import QtQuick.Controls
import "../components"

KMenu {
    id: menu

    required property var model
    /// The project (folder name) of the video the menu belongs to.
    required property string project

    title: "Move to Folder"

    // Rebuilt whenever folders or placements change.
    readonly property var entries: menu.model.foldersRevision >= 0 ? menu.model.moveMenu(menu.project) : []

    Instantiator {
        model: menu.entries
        delegate: KMenuItem {
            required property var modelData
            required property int index
            text: modelData.label
            onTriggered: menu.model.activateMoveEntry(menu.project, index)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
