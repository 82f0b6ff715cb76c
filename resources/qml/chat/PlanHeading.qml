// A heading inside the beat plan card.
import QtQuick
import Kestrune

Text {
    textFormat: Text.PlainText
    font.family: Theme.fontFamily
    font.pixelSize: Theme.caption
    font.bold: true
    color: Theme.secondary
}
