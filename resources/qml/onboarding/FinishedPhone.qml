// The finished reel: a stylised phone whose screen glows with a warm gradient and a play symbol.
import QtQuick
import Kestrune

Item {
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
