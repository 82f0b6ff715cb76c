// The finished reel: a stylised phone whose screen glows with a warm gradient, a caption style's sample
// clip playing in its middle (the "spotlight" style's, else the first catalog style's that has one) and a
// play symbol. The clip plays only while the phone shows.
import QtQuick
import Kestrune
import "../components"

Item {
    id: phone
    /// The sample clip on the screen, empty for none.
    readonly property string sample: {
        const styles = Captions.styles
        const spotlight = Captions.styleVariant("spotlight")
        if (spotlight.video) return spotlight.video
        const first = styles.find(style => style.video !== "")
        return first ? first.video : ""
    }
    implicitWidth: 190
    implicitHeight: 380

    Rectangle {
        // The glow around the phone.
        anchors.centerIn: parent
        width: parent.width + 40
        height: parent.height + 40
        radius: 54
        color: Qt.rgba(1.0, 0.62, 0.15, 0.18)
    }
    Rectangle {
        anchors.fill: parent
        radius: 34
        color: "black"
        Rectangle {
            anchors.fill: parent
            anchors.margins: 6
            radius: 28
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0.95, 0.55, 0.2, 1) }
                GradientStop { position: 1; color: Qt.rgba(0.35, 0.12, 0.08, 1) }
            }
            Loader {
                anchors.centerIn: parent
                width: 178
                height: 178
                active: phone.visible && phone.sample !== ""
                sourceComponent: LoopingPreview {
                    objectName: "finishedPhoneClip"
                    url: phone.sample
                }
            }
            Text {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: 120
                text: "▶"
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pixelSize: Theme.title
            }
        }
    }
}
