// "Editing", on the gold capsule, while an AI works on a video.
import QtQuick
import Kestrune

Rectangle {
    objectName: "editingBadge"
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: Theme.gold
    Accessible.role: Accessible.StaticText
    Accessible.name: "Editing"
    Text {
        id: label
        anchors.centerIn: parent
        text: "✦ Editing"
        color: "black"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        font.bold: true
    }
}
