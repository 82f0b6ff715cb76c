// The full-width gold action of a card ("Approve", "Continue"): black headline text, drawn at half
// opacity while disabled.
import QtQuick
import QtQuick.Controls
import Kestrune

AbstractButton {
    id: button

    Accessible.name: text
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.5
    implicitHeight: label.implicitHeight + 24
    contentItem: Text {
        id: label
        text: button.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
        color: "black"
    }
    background: Rectangle {
        radius: 14
        color: Theme.gold
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.text
    }
}
