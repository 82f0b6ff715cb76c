// The name stage's icon: a filled circle holding the outline of a head and shoulders.
import QtQuick
import Kestrune

Canvas {
    id: icon

    property color color: Theme.accent
    property color cutout: Theme.background

    implicitWidth: 44
    implicitHeight: 44
    Accessible.ignored: true
    onColorChanged: requestPaint()
    onCutoutChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const r = Math.min(width, height) / 2
        ctx.reset()
        ctx.save()
        ctx.beginPath()
        ctx.arc(r, r, r, 0, 2 * Math.PI)
        ctx.fillStyle = color
        ctx.fill()
        ctx.globalCompositeOperation = "source-atop"  // the figure only where the circle is
        ctx.fillStyle = cutout
        ctx.beginPath()
        ctx.arc(r, r * 0.78, r * 0.36, 0, 2 * Math.PI)
        ctx.fill()
        ctx.beginPath()
        ctx.ellipse(r * 0.3, r * 1.3, r * 1.4, r * 1.2)
        ctx.fill()
        ctx.restore()
    }
}
