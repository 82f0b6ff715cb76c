// The outline and words shown while files are dragged over a drop target.
import QtQuick
import Kestrune

Rectangle {
    id: highlight

    property string text

    radius: Theme.radiusLarge
    color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.12)
    border.width: 2
    border.color: Theme.gold
    Rectangle {
        visible: highlight.text.length > 0
        anchors.centerIn: parent
        width: label.implicitWidth + 32
        height: label.implicitHeight + 18
        radius: height / 2
        color: Theme.gold
        Text {
            id: label
            anchors.centerIn: parent
            text: highlight.text
            color: "black"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }
    }
}
