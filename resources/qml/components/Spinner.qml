// A small indeterminate activity mark: an arc turning in `color`.
import QtQuick
import QtQuick.Window
import Kestrune

Item {
    id: spinner

    property color color: Theme.text
    // Turns only while it can be seen: shown, in a window that is neither hidden nor minimised.
    property bool running: visible && Window.window !== null && Window.window.visible
                           && Window.window.visibility !== Window.Minimized

    implicitWidth: 18
    implicitHeight: 18
    Accessible.role: Accessible.Indicator
    Accessible.name: "Working"

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = Math.max(2, width / 9)
            ctx.lineCap = "round"
            ctx.strokeStyle = spinner.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - ctx.lineWidth, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running
        }
    }
    onColorChanged: arc.requestPaint()
}
