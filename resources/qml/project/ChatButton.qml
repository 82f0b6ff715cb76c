// "Chat with Kestro": the full-width capsule under the media grid and the version list.
import QtQuick
import QtQuick.Controls
import Kestrune

Button {
    id: control
    objectName: "chatWithKestro"
    text: "Chat with Kestro"
    Accessible.name: text
    focusPolicy: Qt.StrongFocus
    implicitHeight: 52
    contentItem: Text {
        text: "\u2026  " + control.text
        color: Theme.inverse
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
    }
    background: Rectangle {
        radius: height / 2
        color: Theme.text
        opacity: control.down ? 0.85 : 1
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
