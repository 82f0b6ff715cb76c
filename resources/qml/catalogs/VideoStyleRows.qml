// One row of a video styles list (the gallery's and the picker's): a spinner while the catalog is empty,
// a group title, a row of tiles, the results header or the no-results block.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../explore"
import "../components"

Loader {
    id: row

    required property string kind
    required property string text
    required property var styles
    property VideoStylesGalleryModel gallery
    property string prefix
    /// The picker's choice (null for none); the gallery selects nothing.
    property var choice: undefined
    property bool picking: false
    /// The tile component for the None entry of the picker.
    property Component noneTile: null
    signal tileClicked(var style)
    signal tileInfo(var style)

    sourceComponent: kind === "tiles" ? tilesRow : kind === "results" ? resultsRow
                   : kind === "noResults" ? noResultsRow : kind === "loading" ? loadingRow : titleRow

    Component {
        id: loadingRow
        Item {
            implicitHeight: 120
            Spinner {
                objectName: row.prefix + "Loading"
                anchors.centerIn: parent
            }
        }
    }
    Component {
        id: titleRow
        Text {
            topPadding: 4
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
            prefix: row.prefix
            text: row.text
            onClear: row.gallery.clearFilters()
        }
    }
    Component {
        id: noResultsRow
        ExploreNoResults { text: row.text }
    }
    Component {
        id: tilesRow
        Row {
            id: tiles
            spacing: 12
            readonly property real tileWidth: (row.width - (row.gallery.columns - 1) * 12) / row.gallery.columns
            Repeater {
                model: row.styles
                Loader {
                    id: cell
                    required property var modelData
                    width: tiles.tileWidth
                    sourceComponent: modelData.none ? row.noneTile : styleTile
                    Component {
                        id: styleTile
                        VideoStyleTile {
                            videoStyle: cell.modelData
                            selected: row.picking && row.choice === cell.modelData.id
                            onClicked: row.tileClicked(cell.modelData)
                            TapHandler {
                                enabled: row.picking
                                acceptedButtons: Qt.RightButton
                                onTapped: infoMenu.popup()
                            }
                            KMenu {
                                id: infoMenu
                                KMenuItem {
                                    objectName: "videoStyleAbout." + (cell.modelData.id || "")
                                    text: "About this style"
                                    onTriggered: row.tileInfo(cell.modelData)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
