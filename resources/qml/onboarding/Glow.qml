// The first-run backdrop: the page colour with a warm glow drifting along the top edge and a paler one
// swaying near the top left corner, redrawn every frame. The glows are smooth, so they are painted at a
// quarter of the size and scaled up.
import QtQuick
import Kestrune

Rectangle {
    id: glow

    // Seconds since 1 January 2001, the clock the drift is timed on.
    property real t: Date.now() / 1000 - 978307200

    color: Theme.background
    Accessible.ignored: true

    FrameAnimation {
        running: glow.visible
        onTriggered: glow.t = Date.now() / 1000 - 978307200
    }

    Canvas {
        id: paint
        readonly property real shrink: 4
        width: Math.ceil(glow.width / shrink)
        height: Math.ceil(glow.height / shrink)
        scale: shrink
        transformOrigin: Item.TopLeft
        smooth: true
        onPaint: {
            const ctx = getContext("2d")
            const s = shrink
            ctx.clearRect(0, 0, width, height)
            const x1 = (0.5 + 0.12 * Math.sin(glow.t / 3)) * width, y1 = -0.05 * height
            const warm = ctx.createRadialGradient(x1, y1, 10 / s, x1, y1, 520 / s)
            warm.addColorStop(0, Qt.rgba(1.0, 0.62, 0.15, 0.55))
            warm.addColorStop(0.5, Qt.rgba(0.6, 0.25, 0.05, 0.25))
            warm.addColorStop(1, Qt.rgba(0, 0, 0, 0))
            ctx.fillStyle = warm
            ctx.fillRect(0, 0, width, height)
            const x2 = (0.2 + 0.1 * Math.cos(0.25 * glow.t)) * width, y2 = 0.1 * height
            const pale = ctx.createRadialGradient(x2, y2, 0, x2, y2, 300 / s)
            pale.addColorStop(0, Qt.rgba(1.0, 0.85, 0.4, 0.18))
            pale.addColorStop(1, Qt.rgba(0, 0, 0, 0))
            ctx.fillStyle = pale
            ctx.fillRect(0, 0, width, height)
        }
        Connections {
            target: glow
            function onTChanged() { paint.requestPaint() }
        }
    }
}
