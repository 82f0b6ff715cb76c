// A text button of the footnote size at semibold weight, in the colour given.
import QtQuick
import QtQuick.Controls
import Kestrune

Button {
    id: control
    property color color: Theme.accent
    Accessible.name: text
    focusPolicy: Qt.StrongFocus
    padding: 4
    background: Rectangle {
        color: "transparent"
        radius: 6
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        color: control.color
        opacity: control.down ? 0.7 : 1
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
        font.weight: Font.DemiBold
    }
}
