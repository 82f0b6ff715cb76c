// Lays its children out like words in a paragraph: left to right at their implicit sizes, a new row when
// the next would not fit the width, rows top-aligned `lineSpacing` apart. The first child of a row never
// wraps, so one wider than the width has a row of its own. Without a width, one row.
import QtQuick

Item {
    id: flow

    property real spacing: 2
    property real lineSpacing: 3

    implicitWidth: rows(Infinity).width
    implicitHeight: rows(width > 0 ? width : Infinity).height

    // {width, height, places: [{item, x, y}]} for a width.
    function rows(maxWidth) {
        const places = []
        let rowWidth = 0, rowY = 0, rowHeight = 0, count = 0, widest = 0
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (!child.visible) continue
            const w = child.implicitWidth, h = child.implicitHeight
            if (count > 0 && maxWidth < rowWidth + spacing + w) {
                rowY += rowHeight + lineSpacing
                rowWidth = 0; rowHeight = 0; count = 0
            }
            const x = count === 0 ? 0 : rowWidth + spacing
            places.push({ item: child, x: x, y: rowY })
            rowHeight = Math.max(rowHeight, h)
            rowWidth = x + w
            widest = Math.max(widest, rowWidth)
            count += 1
        }
        return { width: widest, height: places.length > 0 ? rowY + rowHeight : 0, places: places }
    }

    function relayout() {
        const laid = rows(width > 0 ? width : Infinity)
        for (const place of laid.places) {
            place.item.x = place.x
            place.item.y = place.y
        }
    }

    onWidthChanged: relayout()
    onChildrenChanged: Qt.callLater(relayout)
    Component.onCompleted: relayout()
}
