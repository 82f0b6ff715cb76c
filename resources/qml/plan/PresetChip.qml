// A size preset: the shape's outline (dashed for a custom size) over its label.
import QtQuick
import QtQuick.Controls
import Kestrune

AbstractButton {
    id: chip

    property string ratio
    property string label
    property bool selected
    property size outline: Qt.size(30, 30)

    Accessible.name: label
    Accessible.checked: selected
    focusPolicy: Qt.StrongFocus
    implicitHeight: 12 + 32 + 8 + labelText.implicitHeight + 12
    background: Rectangle {
        radius: 14
        color: chip.selected ? Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.12) : Theme.card
        border.width: chip.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
    contentItem: Item {
        Item {
            id: box
            y: 12
            width: parent.width
            height: 32
            Canvas {
                id: outlineCanvas
                anchors.centerIn: parent
                width: chip.outline.width
                height: chip.outline.height
                readonly property color stroke: chip.selected ? Theme.gold
                                                              : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.5)
                onStrokeChanged: requestPaint()
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.lineWidth = 2
                    ctx.strokeStyle = stroke
                    ctx.setLineDash(chip.ratio === "custom" ? [2, 1.5] : [])
                    ctx.beginPath()
                    ctx.roundedRect(1, 1, width - 2, height - 2, 4, 4)
                    ctx.stroke()
                }
            }
        }
        Text {
            id: labelText
            anchors.top: box.bottom
            anchors.topMargin: 8
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: chip.label
            textFormat: Text.PlainText
            color: chip.selected ? Theme.text : Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Theme.caption * 0.8
        }
    }
}
