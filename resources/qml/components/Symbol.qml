// A symbol of the app's views by name, drawn as a glyph of the interface or fallback fonts, or, where the fonts
// have none that reads as it, drawn by the app. The one table of symbol names and their glyphs.
import QtQuick
import Kestrune

Text {
    id: symbol

    property string name
    property int size: Theme.subheadline

    readonly property var glyphs: ({
        "checkmark": "\u2713",
        "checkmark.circle.fill": "\u2714",
        "hand.raised": "\u261D",
        "xmark": "\u2715",
        "play.fill": "\u25B6",
        "video.fill": "\u25B6",
        "photo.on.rectangle": "\u25A7",
        "stop.fill": "\u25A0",
        "arrow.up": "\u2191",
        "plus": "+",
        "exclamationmark.triangle.fill": "\u26A0",
        "waveform": "\u223F",
        "doc.on.doc": "\u2750",
        "play.rectangle.fill": "\u25B6",
        "square.and.arrow.down": "\u2913",
        "rectangle.on.rectangle": "\u274F",
        "speaker.wave.2": "\u266A",
        "note.text": "\u270E",
        "chevron.up.chevron.down": "\u2195",
        "laptopcomputer": "\u2328",
        "magnifyingglass": "\u2315",
        "xmark.circle.fill": "\u2297",
        "line.3.horizontal.decrease": "\u2261",
        "square.grid.2x2": "\u25A6",
        "sparkles.rectangle.stack": "\u2728",
        "scissors": "\u2702",
        "text.bubble": "\u275D",
        "text.bubble.fill": "\u275E",
        "pause.fill": "\u2016",
        "arrow.uturn.backward": "\u21B6",
        "chevron.down": "\u25BE",
        "text.quote": "\u201D",
        "film": "\u25A4",
        "nosign": "\u2298",
        "wand.and.stars": "\u2728",
        "info.circle": "\u24D8",
        "person.crop.rectangle": "\u263A",
        "person.crop.circle": "\u263A",
        "square.and.arrow.up": "\u2912"
    })

    // Drawn symbols hold the place of a glyph (an em space) and are laid over it.
    readonly property bool drawn: name === "captions.bubble"

    text: drawn ? "\u2003" : glyphs[name] !== undefined ? glyphs[name] : ""
    textFormat: Text.PlainText
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true

    CaptionsBubble {
        visible: symbol.name === "captions.bubble"
        anchors.centerIn: parent
        size: symbol.size
        color: symbol.color
    }
}
