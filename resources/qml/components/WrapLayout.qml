// Puts its children side by side at their implicit sizes, left to right, and starts a new row when the
// next one would not fit the width, like words in a paragraph. Rows are flush left and each child is
// centred vertically in its row. A child wider than the width gets a row of its own. Without a width set
// by its parent, all children share one row (the implicit width is that row's width).
import QtQuick

Item {
    id: wrap

    property real spacing: 8

    implicitWidth: measure(Infinity).width
    implicitHeight: measure(width > 0 ? width : Infinity).height

    // The rows for a width: each {items, width, height}; always at least one row.
    function rowsFor(maxWidth) {
        const out = [{ items: [], width: 0, height: 0 }]
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (!child.visible) continue
            const w = child.implicitWidth, h = child.implicitHeight
            let row = out[out.length - 1]
            if (row.items.length > 0 && row.width + spacing + w > maxWidth) {
                row = { items: [], width: 0, height: 0 }
                out.push(row)
            }
            row.width += (row.items.length > 0 ? spacing : 0) + w
            row.height = Math.max(row.height, h)
            row.items.push(child)
        }
        return out
    }

    function measure(maxWidth) {
        const list = rowsFor(maxWidth)
        let height = 0, widest = 0
        for (let r = 0; r < list.length; ++r) {
            height += list[r].height + (r > 0 ? spacing : 0)
            widest = Math.max(widest, list[r].width)
        }
        return { width: widest, height: height }
    }

    function place() {
        const list = rowsFor(width > 0 ? width : Infinity)
        let y = 0
        for (let r = 0; r < list.length; ++r) {
            let x = 0
            for (const child of list[r].items) {
                child.width = child.implicitWidth
                child.height = child.implicitHeight
                child.x = x
                child.y = y + (list[r].height - child.implicitHeight) * 0.5
                x += child.implicitWidth + spacing
            }
            y += list[r].height + spacing
        }
    }

    // The implicit sizes follow the children's (the bindings read them); placing follows the sizes.
    Timer {
        id: placer
        interval: 0
        onTriggered: wrap.place()
    }
    onWidthChanged: placer.restart()
    onSpacingChanged: placer.restart()
    onImplicitWidthChanged: placer.restart()
    onImplicitHeightChanged: placer.restart()
    onChildrenChanged: placer.restart()
    Component.onCompleted: place()
}
