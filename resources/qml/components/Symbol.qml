// A symbol of the app's views by name, drawn as a glyph of the interface or fallback fonts, or, where the fonts
// have none that reads as it, drawn by the app. The one table of symbol names and their glyphs.
import QtQuick
import Kestrune

Text {
    id: symbol

    property string name
    property int size: Theme.subheadline

    // By a function, not a property holding the table: a symbol is in every row of some lists, and a table of
    // its own in each would be made with each of them.
    function glyph(name) {
        switch (name) {
        case "checkmark": return "\u2713"
        case "checkmark.circle.fill": return "\u2714"
        case "hand.raised": return "\u261D"
        case "xmark": return "\u2715"
        case "play.fill": return "\u25B6"
        case "video.fill": return "\u25B6"
        case "photo.on.rectangle": return "\u25A7"
        case "stop.fill": return "\u25A0"
        case "arrow.up": return "\u2191"
        case "plus": return "+"
        case "exclamationmark.triangle.fill": return "\u26A0"
        case "waveform": return "\u223F"
        case "doc.on.doc": return "\u2750"
        case "play.rectangle.fill": return "\u25B6"
        case "square.and.arrow.down": return "\u2913"
        case "rectangle.on.rectangle": return "\u274F"
        case "speaker.wave.2": return "\u266A"
        case "note.text": return "\u270E"
        case "chevron.up.chevron.down": return "\u2195"
        case "laptopcomputer": return "\u2328"
        case "magnifyingglass": return "\u2315"
        case "xmark.circle.fill": return "\u2297"
        case "line.3.horizontal.decrease": return "\u2261"
        case "square.grid.2x2": return "\u25A6"
        case "sparkles.rectangle.stack": return "\u2728"
        case "scissors": return "\u2702"
        case "text.bubble": return "\u275D"
        case "text.bubble.fill": return "\u275E"
        case "pause.fill": return "\u2016"
        case "arrow.uturn.backward": return "\u21B6"
        case "chevron.down": return "\u25BE"
        case "text.quote": return "\u201D"
        case "film": return "\u25A4"
        case "nosign": return "\u2298"
        case "wand.and.stars": return "\u2728"
        case "info.circle": return "\u24D8"
        case "person.crop.rectangle": return "\u263A"
        case "person.crop.circle": return "\u263A"
        case "square.and.arrow.up": return "\u2912"
        default: return ""
        }
    }

    // Drawn symbols hold the place of a glyph (an em space) and are laid over it.
    readonly property bool drawn: name === "captions.bubble"

    text: drawn ? "\u2003" : glyph(name)
    textFormat: Text.PlainText
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true

    // Made only for the symbols it draws.
    Loader {
        active: symbol.drawn
        anchors.centerIn: parent
        sourceComponent: CaptionsBubble {
            size: symbol.size
            color: symbol.color
        }
    }
}
