// The video styles of Explore: search and looks, the group chips, then the groups of style tiles, built as
// they scroll into view (a spinner while the catalog is still empty). A tile opens the style's detail;
// using the style there reaches the host through `applied`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../explore"

ListView {
    id: galleryView

    /// The user's videos, for the detail's video picker.
    property var videos: []
    /// The style id and the chosen video's project name, or an empty name for a new video.
    signal appliedStyle(string styleId, string projectName)

    readonly property alias model_: styleModel

    objectName: "videoStylesGallery"
    clip: true
    spacing: 12
    cacheBuffer: 400
    // No current row: a reset of the rows must not take the keyboard from the search field.
    currentIndex: -1
    keyNavigationEnabled: false
    highlightFollowsCurrentItem: false
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { objectName: "videoStylesScrollBar" }
    Component.onCompleted: styleModel.refresh()

    VideoStylesGalleryModel {
        id: styleModel
        columns: ExploreText.columnsFor(galleryView.width)
    }
    model: styleModel

    header: ColumnLayout {
        width: galleryView.width
        spacing: 12
        ExploreSearchBar {
            id: searchBar
            Layout.fillWidth: true
            prefix: "videoStyles"
            prompt: styleModel.searchPrompt
            filters: styleModel.allTags
            selected: styleModel.looks
            onTextChanged: styleModel.query = text
            onSelectedEdited: (selected) => { styleModel.looks = selected }
            Connections {
                target: styleModel
                function onStateChanged() { if (searchBar.text !== styleModel.query) searchBar.text = styleModel.query }
            }
        }
        ExploreChips {
            Layout.fillWidth: true
            Layout.leftMargin: -16
            Layout.rightMargin: -16
            prefix: "videoStyleSection"
            options: styleModel.sectionNames
            selected: [styleModel.section]
            onTapped: (option) => { styleModel.section = option }
        }
        Item { Layout.preferredHeight: 0 }
    }
    footer: Item { height: 30 }

    delegate: VideoStyleRows {
        width: galleryView.width
        gallery: styleModel
        prefix: "videoStyles"
        onTileClicked: (style) => detailLoader.show(style.id)
    }

    // The detail sheet of the style tapped; closing it in any way ends it.
    Loader {
        id: detailLoader
        active: false
        property string styleId
        function show(id) {
            styleId = id
            active = true
            item.open()
        }
        sourceComponent: VideoStyleDetail {
            videoStyle: styleModel.style(detailLoader.styleId)
            videos: galleryView.videos
            gallery: styleModel
            onClosed: Qt.callLater(() => { detailLoader.active = false })
            onUse: (projectName) => {
                const id = detailLoader.styleId
                close()
                galleryView.appliedStyle(id, projectName)
            }
        }
    }
}
