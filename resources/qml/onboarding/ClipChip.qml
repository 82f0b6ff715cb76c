// One kind of media the story shows: a square with its own diagonal gradient, a symbol in the middle and a
// small label at the bottom left.
import QtQuick
import Kestrune
import "../components"

Item {
    id: chip

    property string kind: "video"

    readonly property var look: ({
        "video": {from: Qt.rgba(0.95, 0.6, 0.2, 1), to: Qt.rgba(0.55, 0.25, 0.1, 1), symbol: "video.fill", label: "0:24"},
        "voice": {from: Qt.rgba(0.45, 0.15, 0.2, 1), to: Qt.rgba(0.2, 0.06, 0.1, 1), symbol: "waveform", label: "0:41"},
        "photos": {from: Qt.rgba(0.2, 0.5, 0.75, 1), to: Qt.rgba(0.08, 0.2, 0.35, 1), symbol: "photo.on.rectangle", label: "3 photos"}
    })
    readonly property var shown: look[kind] || look.video

    objectName: "clipChip-" + kind
    implicitWidth: 64
    implicitHeight: 64
    Accessible.role: Accessible.Graphic
    Accessible.name: shown.label

    Canvas {
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            const g = ctx.createLinearGradient(0, 0, width, height)
            g.addColorStop(0, chip.shown.from)
            g.addColorStop(1, chip.shown.to)
            ctx.fillStyle = g
            ctx.beginPath()
            ctx.roundedRect(0, 0, width, height, 12, 12)
            ctx.fill()
        }
    }
    Symbol {
        anchors.centerIn: parent
        name: chip.shown.symbol
        size: 20
        color: Qt.rgba(1, 1, 1, 0.9)
    }
    Text {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 5
        text: chip.shown.label
        textFormat: Text.PlainText
        color: "white"
        font.family: Theme.fontFamily
        font.pixelSize: 9
        font.bold: true
    }
}
