// The graphics templates of Explore: a line about them, search with its three extra filters, the category
// chips, then the user's own templates and Kestro's as grids of live previews, built as they scroll into
// view (a spinner until the catalog has arrived). A card opens the template's editor in a sheet. The
// catalog is fetched again every time the gallery is shown.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../explore"
import "../components"

ListView {
    id: galleryView

    readonly property alias model_: graphics

    objectName: "graphicsGallery"
    clip: true
    spacing: 16
    cacheBuffer: 400
    currentIndex: -1
    keyNavigationEnabled: false
    highlightFollowsCurrentItem: false
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { objectName: "graphicsScrollBar" }
    Component.onCompleted: graphics.refresh()

    // One profile for the previews of every card, and their web views, made and passed on one a frame; when
    // the gallery goes they end one at a time, the profile after them.
    GraphicPreviewViews {
        id: galleryViews
        objectName: "graphicPreviewViews"
        view: galleryView
        profile: GraphicPreviewProfile { id: galleryProfile }
        delegate: Component {
            GraphicPreviewPage { profile: galleryProfile }
        }
    }

    GraphicsGalleryModel {
        id: graphics
        // Columns of at least 160 points, 12 apart.
        columns: Math.max(1, Math.floor((galleryView.width + 12) / 172))
        onDeleteRequested: (id) => App.deleteGraphic(id)
    }
    model: graphics

    header: ColumnLayout {
        width: galleryView.width
        spacing: 14
        Text {
            Layout.fillWidth: true
            text: "Animated cards to drop into a video. Tap one to fill it in. Ask Claude to make new ones for you."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
        }
        ExploreSearchBar {
            id: searchBar
            Layout.fillWidth: true
            prefix: "graphics"
            prompt: graphics.searchPrompt
            filters: graphics.extraFilters
            selected: graphics.extras
            onTextChanged: graphics.query = text
            onSelectedEdited: (selected) => { graphics.extras = selected }
            Connections {
                target: graphics
                function onStateChanged() { if (searchBar.text !== graphics.query) searchBar.text = graphics.query }
            }
        }
        ExploreChips {
            visible: graphics.categories.length >= 3
            Layout.fillWidth: true
            Layout.leftMargin: -16
            Layout.rightMargin: -16
            prefix: "graphicsCategory"
            options: graphics.categories
            selected: [graphics.category]
            onTapped: (option) => { graphics.category = option }
        }
        Item { Layout.preferredHeight: 0 }
    }
    footer: Item { height: 30 }

    delegate: Loader {
        id: row
        required property string kind
        required property string text
        required property var cards
        width: galleryView.width
        sourceComponent: kind === "cards" ? cardsRow : kind === "results" ? resultsRow
                       : kind === "noResults" ? noResultsRow : kind === "loading" ? loadingRow : titleRow

        Component {
            id: loadingRow
            Item {
                implicitHeight: 120
                Spinner {
                    objectName: "graphicsLoading"
                    anchors.centerIn: parent
                }
            }
        }
        Component {
            id: titleRow
            Text {
                topPadding: row.text === "Yours" ? 4 : 8
                text: row.text
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
        }
        Component {
            id: resultsRow
            ExploreResultsHeader {
                prefix: "graphics"
                text: row.text
                onClear: graphics.clearFilters()
            }
        }
        Component {
            id: noResultsRow
            ExploreNoResults { text: row.text }
        }
        Component {
            id: cardsRow
            Row {
                id: cardRow
                spacing: 12
                readonly property real cardWidth: (row.width - (graphics.columns - 1) * 12) / graphics.columns
                Repeater {
                    model: row.cards
                    GraphicCard {
                        required property var modelData
                        width: cardRow.cardWidth
                        graphic: modelData
                        previewProfile: galleryProfile
                        previewViews: galleryViews
                        onClicked: detailLoader.show(modelData.id)
                        onDeleteRequested: graphics.deleteGraphic(modelData.id)
                    }
                }
            }
        }
    }

    // The editor of the template tapped; closing it in any way ends it and its state.
    Loader {
        id: detailLoader
        active: false
        property QtObject detail: null
        function show(id) {
            const made = App.makeGraphicDetail(id)
            if (!made) return
            detail = made
            active = true
            item.open()
        }
        sourceComponent: GraphicDetail {
            detail: detailLoader.detail
            onClosed: Qt.callLater(() => {
                detailLoader.active = false
                detailLoader.detail = null
            })
        }
    }
}
