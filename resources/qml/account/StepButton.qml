// A bordered button of a connector step ("Open Claude", "I've added it", "Use a code").
import QtQuick
import QtQuick.Controls
import Kestrune

Button {
    id: control

    property color tint: Theme.text

    Accessible.name: text
    implicitHeight: 30
    leftPadding: 12
    rightPadding: 12
    contentItem: Text {
        text: control.text
        color: control.tint
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: Qt.rgba(control.tint.r, control.tint.g, control.tint.b, control.down ? 0.2 : 0.1)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
