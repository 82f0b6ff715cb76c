// The author mark of a history step: sparkles for the AI in gold, a person for the user, film for the
// app, on a faint circle.
import QtQuick
import Kestrune

Rectangle {
    id: mark
    property string by
    property int size: 24
    property int glyphSize: 11

    width: size
    height: size
    radius: size / 2
    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
    Accessible.ignored: true
    Text {
        anchors.centerIn: parent
        text: mark.by === "ai" ? "\u2726" : mark.by === "you" ? "\u25CF" : "\u25A4"
        // The user's and the app's marks take the text colour: white would vanish on a light card.
        color: mark.by === "ai" ? Theme.gold : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.8)
        font.pixelSize: mark.glyphSize
        font.weight: Font.DemiBold
    }
}
