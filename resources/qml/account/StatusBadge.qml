// A round badge holding one glyph (the check of a finished step, the link of a question, a warning).
import QtQuick
import Kestrune

Rectangle {
    id: badge

    property string glyph
    property color fill: Theme.accent
    property color glyphColour: "white"
    property int size: 46

    implicitWidth: size
    implicitHeight: size
    radius: size / 2
    color: fill
    Text {
        anchors.centerIn: parent
        text: badge.glyph
        color: badge.glyphColour
        font.family: Theme.fontFamily
        font.pixelSize: badge.size * 0.5
        font.bold: true
    }
}
