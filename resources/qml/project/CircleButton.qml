// A round 38-point button with a symbol on a faint ink circle.
import QtQuick
import QtQuick.Controls
import Kestrune

Button {
    id: control
    property string symbol
    implicitWidth: 38
    implicitHeight: 38
    focusPolicy: Qt.StrongFocus
    contentItem: Text {
        text: control.symbol
        color: Theme.text
        font.pixelSize: 15
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, control.down ? 0.2 : 0.12)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
