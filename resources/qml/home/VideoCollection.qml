// A list of videos in the browser's layout: a grid of cards (columns of at least 150 points) or a list of
// rows on a card. Its height is that of all its items: the screen that holds it scrolls.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Item {
    id: collection

    /// The browser's videos, or one group of them.
    property var model
    /// Names the grid and the list (one collection per screen keeps the plain names).
    property string key: ""
    readonly property int rowHeight: 80

    signal menuRequested(string name, string title)
    signal renameRequested(string name, string title)

    implicitHeight: Browser.layout === "grid" ? grid.height : listCard.height

    GridView {
        id: grid
        objectName: "videoGrid" + collection.key
        visible: Browser.layout === "grid"
        width: parent.width + 12
        x: -6
        height: Math.ceil(count / columns) * cellHeight
        interactive: false
        // A hidden layout makes no items.
        model: visible ? collection.model : null
        readonly property int columns: Math.max(1, Math.floor((collection.width + 12) / (150 + 12)))
        cellWidth: width / columns
        // The portrait picture (3:4), the two lines under it and the space to the next row.
        cellHeight: (cellWidth - 12) / 0.75 + 7 + Theme.subheadline * 1.4 + 7 + Theme.caption * 1.4 + 18
        delegate: Item {
            id: cell
            required property var model
            width: grid.cellWidth
            height: grid.cellHeight
            VideoCard {
                x: 6
                width: parent.width - 12
                name: cell.model.name
                title: cell.model.title
                displayTitle: cell.model.displayTitle
                subtitle: cell.model.subtitle
                thumb: cell.model.thumb
                latestRender: cell.model.latestRender
                working: cell.model.working
                onMenuRequested: (n, t) => collection.menuRequested(n, t)
                onRenameRequested: (n, t) => collection.renameRequested(n, t)
            }
        }
    }
    Rectangle {
        id: listCard
        visible: Browser.layout === "list"
        width: parent.width
        height: list.height + 8
        radius: 16
        color: Theme.card
        ListView {
            id: list
            objectName: "videoList" + collection.key
            y: 4
            width: parent.width
            height: count * collection.rowHeight
            interactive: false
            model: listCard.visible ? collection.model : null
            // The row's required properties are the model's roles of the same names.
            delegate: VideoRow {
                required property int index
                width: list.width
                height: collection.rowHeight
                last: index === list.count - 1
                onMenuRequested: (n, t) => collection.menuRequested(n, t)
                onRenameRequested: (n, t) => collection.renameRequested(n, t)
            }
        }
    }
}
