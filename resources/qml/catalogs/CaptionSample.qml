// A caption style's still sample on a small dark card: its two words at full size, 10 px in from the card's
// sides (shrinking to fit what is left), 64 px high, on a grey that darkens downwards.
import QtQuick
import Kestrune
import "../plan"

Rectangle {
    id: sample

    property var captionStyle: ({})

    implicitHeight: 64
    radius: 12
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.rgba(0.32, 0.32, 0.32, 1) }
        GradientStop { position: 1; color: Qt.rgba(0.16, 0.16, 0.16, 1) }
    }

    CaptionWords {
        objectName: "captionSampleWords"
        anchors.centerIn: parent
        captionStyle: sample.captionStyle
        scale_: 1
        fitWidth: sample.width - 20
    }
}
