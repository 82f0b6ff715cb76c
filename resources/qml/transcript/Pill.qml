// A pill of the selection bar: a symbol and a title on a faint capsule.
import QtQuick
import QtQuick.Controls
import Kestrune

Button {
    id: pill
    property string symbol

    Accessible.name: text
    leftPadding: 10; rightPadding: 10; topPadding: 7; bottomPadding: 7
    focusPolicy: Qt.StrongFocus
    contentItem: Text {
        text: pill.symbol + " " + pill.text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        font.weight: Font.DemiBold
        color: Theme.text
    }
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
        border.width: pill.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
