// A round header button with a one-character symbol on the card fill.
import QtQuick
import QtQuick.Controls
import Kestrune

Button {
    id: control

    property string symbol
    property int size: 38

    implicitWidth: size
    implicitHeight: size
    focusPolicy: Qt.StrongFocus
    contentItem: Text {
        text: control.symbol
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 17
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: width / 2
        color: Theme.card
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
