// A small round icon button of the transcript lines and bars: a symbol on a faint circle.
import QtQuick
import QtQuick.Controls
import Kestrune
import "../components"

Button {
    id: control
    property string symbol
    property int size: 30
    property real fill: 0.07

    implicitWidth: size
    implicitHeight: size
    padding: 0
    focusPolicy: Qt.StrongFocus
    contentItem: Symbol {
        name: control.symbol
        size: 13
        font.weight: Font.DemiBold
        color: Theme.text
        opacity: control.enabled ? 1 : 0.4
    }
    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, control.fill)
        opacity: control.enabled ? 1 : 0.4
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
