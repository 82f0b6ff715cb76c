// A still sample of a caption style: "This" as a word still to come, "changes" as the word being spoken, in
// one line. Given `fitWidth`, the words' text shrinks (to half its size at the least) to fit that width.
import QtQuick
import Kestrune

Row {
    id: words

    property var captionStyle: ({})
    property real scale_: 1
    /// The width the two words must fit in; below 0, their full size.
    property real fitWidth: -1

    // Each word's shadows reach past its box; the words overlap them so the boxes stand 4 × scale apart.
    readonly property real bleed: upcoming.bleed
    readonly property real gap: 4 * scale_
    readonly property real fit: {
        if (fitWidth < 0) return 1
        const text = upcoming.textAdvance + spoken.textAdvance
        const fixed = upcoming.padding + spoken.padding + gap
        return text > 0 ? Math.max(0.5, Math.min(1, (fitWidth - fixed) / text)) : 1
    }

    spacing: gap - 2 * bleed

    CaptionWord {
        id: upcoming
        objectName: "captionWordUpcoming"
        anchors.verticalCenter: parent.verticalCenter
        captionStyle: words.captionStyle
        text: "This"
        active: false
        sizeScale: words.scale_
        fit: words.fit
        fallbackFamily: Theme.fontFamily
    }
    CaptionWord {
        id: spoken
        objectName: "captionWordSpoken"
        anchors.verticalCenter: parent.verticalCenter
        captionStyle: words.captionStyle
        text: "changes"
        active: true
        sizeScale: words.scale_
        fit: words.fit
        fallbackFamily: Theme.fontFamily
    }
}
