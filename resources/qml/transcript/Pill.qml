// A pill of the selection bar: a symbol and a title on a faint capsule.
import QtQuick
import QtQuick.Controls
import Kestrune
import "../components"

Button {
    id: pill
    property string symbol

    Accessible.name: text
    leftPadding: 10; rightPadding: 10; topPadding: 7; bottomPadding: 7
    focusPolicy: Qt.StrongFocus
    contentItem: Row {
        spacing: 4
        Symbol {
            name: pill.symbol
            size: Theme.caption
            color: Theme.text
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: pill.text
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
            color: Theme.text
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
        border.width: pill.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
