// The "no style" square: the page colour with a crossed circle.
import QtQuick
import Kestrune

Rectangle {
    anchors.fill: parent
    radius: 10
    color: Theme.background
    Text {
        anchors.centerIn: parent
        text: "⊘"
        textFormat: Text.PlainText
        color: Theme.secondary
        font.pixelSize: 22
    }
}
