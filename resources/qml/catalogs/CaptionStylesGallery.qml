// The caption styles of Explore: search and looks, the section chips (or, with the original sources shown,
// the source and category chips), then the sections of style tiles, built as they scroll into view. A tile
// opens the style's detail; using the style there reaches the host through `applied`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../explore"

ListView {
    id: galleryView

    /// The user's videos, for the detail's video picker.
    property var videos: []
    /// The style and the chosen video's project name, or an empty name for a new video.
    signal applied(string styleId, string projectName)

    readonly property alias model_: captions

    objectName: "captionStylesGallery"
    clip: true
    spacing: 12
    cacheBuffer: 400
    // No current row: a reset of the rows must not take the keyboard from the search field.
    currentIndex: -1
    keyNavigationEnabled: false
    highlightFollowsCurrentItem: false
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { objectName: "captionStylesScrollBar" }
    Component.onCompleted: captions.refresh()

    CaptionGalleryModel {
        id: captions
        columns: ExploreText.columnsFor(galleryView.width)
    }
    model: captions

    header: ColumnLayout {
        width: galleryView.width
        spacing: 12
        ExploreSearchBar {
            id: searchBar
            Layout.fillWidth: true
            prefix: "captionStyles"
            prompt: captions.searchPrompt
            filters: captions.allTags
            selected: captions.looks
            onTextChanged: captions.query = text
            onSelectedEdited: (selected) => { captions.looks = selected }
            Connections {
                target: captions
                function onStateChanged() { if (searchBar.text !== captions.query) searchBar.text = captions.query }
            }
        }
        ExploreChips {
            visible: !captions.showSources
            Layout.fillWidth: true
            Layout.leftMargin: -16
            Layout.rightMargin: -16
            prefix: "captionSection"
            options: captions.sectionNames
            selected: [captions.section]
            onTapped: (option) => { captions.section = option }
        }
        ExploreChips {
            visible: captions.showSources
            Layout.fillWidth: true
            Layout.leftMargin: -16
            Layout.rightMargin: -16
            prefix: "captionSource"
            options: captions.sources
            selected: [captions.source]
            onTapped: (option) => captions.tapSource(option)
        }
        ExploreChips {
            visible: captions.showSources
            Layout.fillWidth: true
            Layout.leftMargin: -16
            Layout.rightMargin: -16
            prefix: "captionCategory"
            chipStyle: "secondary"
            options: captions.categoryChips
            selected: [captions.sourceCategory]
            onTapped: (option) => captions.tapCategory(option)
        }
        Item { Layout.preferredHeight: 0 }
    }
    footer: Item { height: 30 }

    delegate: Loader {
        id: row
        required property string kind
        required property string text
        required property string detail
        required property var styles
        width: galleryView.width
        sourceComponent: kind === "tiles" ? tilesRow : kind === "results" ? resultsRow
                       : kind === "noResults" ? noResultsRow : titleRow

        Component {
            id: titleRow
            RowLayout {
                spacing: 8
                Text {
                    Layout.topMargin: 4
                    text: row.text
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                Text {
                    visible: row.kind === "sourceTitle"
                    Layout.topMargin: 4
                    text: row.detail
                    textFormat: Text.PlainText
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
                Item { Layout.fillWidth: true }
            }
        }
        Component {
            id: resultsRow
            ExploreResultsHeader {
                prefix: "captionStyles"
                text: row.text
                onClear: captions.clearFilters()
            }
        }
        Component {
            id: noResultsRow
            ExploreNoResults { text: row.text }
        }
        Component {
            id: tilesRow
            Row {
                spacing: 12
                readonly property real tileWidth: (galleryView.width - (captions.columns - 1) * 12) / captions.columns
                Repeater {
                    model: row.styles
                    CaptionStyleTile {
                        required property var modelData
                        width: parent.tileWidth
                        captionStyle: modelData
                        onClicked: detailLoader.show(modelData.id)
                    }
                }
            }
        }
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
        sourceComponent: CaptionStyleDetail {
            captionStyle: captions.style(detailLoader.styleId)
            gallery: captions
            videos: galleryView.videos
            onClosed: Qt.callLater(() => { detailLoader.active = false })
            onUse: (projectName) => {
                const id = detailLoader.styleId
                close()
                galleryView.applied(id, projectName)
            }
        }
    }
}
