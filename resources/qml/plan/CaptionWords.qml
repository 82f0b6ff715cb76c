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
             : name === "bold" ? Font.Bold : Font.Normal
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
            // The glow: soft copies of the word in the glow colour around it, behind the word and its
            // outline (radius 6 for the spoken word, 3 at 0.6 opacity for one still to come).
            Repeater {
                model: parent.s.hasGlow ? 8 : 0
                Text {
                    required property int index
                    readonly property real reach: parent.modelData ? 6 : 3
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: reach * 0.5 * Math.cos(index * Math.PI / 4)
                    anchors.verticalCenterOffset: reach * 0.5 * Math.sin(index * Math.PI / 4)
                    opacity: (parent.modelData ? 1 : 0.6) * 0.14
                    text: label.text
                    textFormat: Text.PlainText
                    font: label.font
                    color: parent.s.glow
                }
            }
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
                style: parent.s.hasOutline ? Text.Outline : Text.Normal
                styleColor: parent.s.hasOutline ? parent.s.outline : "transparent"
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: font.pixelSize / 2
            }
        }
    }
}
