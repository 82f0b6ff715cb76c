// A still sample of a caption style: "This" as a word still to come, "changes" as the word being spoken.
import QtQuick
import Kestrune

Row {
    id: words

    property var captionStyle: ({})
    property real scale_: 1

    spacing: 4 * scale_

    // The caption styles' own fonts when the program's data has them (KestruneApp.registerFonts).
    readonly property var ownFamilies: ({"Bangers": "Bangers", "ArchivoBlack": "Archivo Black",
                                         "PressStart2P": "Press Start 2P"})
    readonly property var installedFamilies: Qt.fontFamilies()

    function family(font) {
        const own = ownFamilies[font.split("-")[0]]
        if (own && installedFamilies.indexOf(own) >= 0) return own
        if (font.indexOf("Menlo") === 0 || font.indexOf("PressStart") === 0) return "DejaVu Sans Mono"
        if (font.indexOf("Snell") === 0) return "DejaVu Serif"
        return Theme.fontFamily
    }
    function weight(name) {
        return name === "black" ? Font.Black : name === "heavy" ? Font.ExtraBold
             : name === "bold" ? Font.Bold : Font.Bold
    }

    Repeater {
        model: [false, true]
        Rectangle {
            required property bool modelData
            readonly property var s: words.captionStyle
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            width: label.implicitWidth + (s.boxed ? 10 : 0)
            height: label.implicitHeight + (s.boxed ? 4 : 0)
            radius: 4
            color: modelData ? (s.nowBg || "transparent") : (s.bg || "transparent")
            Text {
                id: label
                anchors.centerIn: parent
                text: (parent.modelData ? "changes" : "This")
                textFormat: Text.PlainText
                font.capitalization: parent.s.upper ? Font.AllUppercase : Font.MixedCase
                font.family: words.family(parent.s.font || "")
                font.pixelSize: Math.max(6, (parent.s.size || 26) * words.scale_)
                font.weight: words.weight(parent.s.weight)
                font.italic: !!parent.s.italic || (parent.s.font || "").indexOf("Snell") === 0
                color: parent.modelData ? (parent.s.nowText || "yellow") : (parent.s.base || "white")
                style: parent.s.hasOutline || parent.s.hasGlow ? Text.Outline : Text.Normal
                styleColor: parent.s.hasOutline ? parent.s.outline : (parent.s.glow || "transparent")
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: font.pixelSize / 2
            }
        }
    }
}
