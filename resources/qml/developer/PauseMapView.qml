// A clip's loudness over time with its speech chunks shaded and the pause threshold as a dashed line.
import QtQuick
import Kestrune

Canvas {
    id: map

    property var details: ({})

    objectName: "pauseMap"
    Accessible.role: Accessible.Graphic
    Accessible.name: "Pause map"
    onDetailsChanged: requestPaint()
    onWidthChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const d = details
        if (!d || !d.db || d.duration <= 0) return
        const top = 0, bottom = -60  // dB shown from 0 at the top to -60 at the bottom
        const x = s => s / d.duration * width
        const y = db => (Math.min(top, Math.max(bottom, db)) - top) / (bottom - top) * height
        ctx.fillStyle = Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
        for (const span of d.spans) ctx.fillRect(x(span[0]), 0, Math.max(1, x(span[1]) - x(span[0])), height)
        ctx.strokeStyle = Theme.text
        ctx.lineWidth = 1
        ctx.beginPath()
        for (let i = 0; i < d.db.length; ++i) {
            const px = x(i * d.hop), py = y(d.db[i])
            if (i === 0) ctx.moveTo(px, py); else ctx.lineTo(px, py)
        }
        ctx.stroke()
        ctx.strokeStyle = Theme.red
        ctx.setLineDash([4, 3])
        ctx.beginPath()
        ctx.moveTo(0, y(d.threshold))
        ctx.lineTo(width, y(d.threshold))
        ctx.stroke()
    }
}
