// Two pictures of one scene compared across a divider: `before` left of it, `after` right of it. A press or a
// drag anywhere on the view moves the divider there; the caller owns the position (`split`, 0 to 1) and hears
// each move through `moved`.
import QtQuick
import QtQuick.Controls
import Kestrune

Item {
    id: compare

    property var before
    property var after
    property real split: 0.5
    /// The pictures' corners.
    property real radius: 0
    signal moved(real split)

    readonly property real dividerX: width * split

    objectName: "beforeAfter"
    Accessible.role: Accessible.Slider
    Accessible.name: "Compare before and after"
    Accessible.description: Math.round(split * 100) + " % before"

    StillPicture {
        objectName: "beforeAfterAfter"
        anchors.fill: parent
        image: compare.after
        radius: compare.radius
    }
    StillPicture {
        objectName: "beforeAfterBefore"
        anchors.fill: parent
        image: compare.before
        clipWidth: compare.dividerX
        radius: compare.radius
    }
    Rectangle {
        x: compare.dividerX - 1
        width: 2
        height: compare.height
        color: "white"
        border.width: 0
    }
    Rectangle {
        x: compare.dividerX - 17
        anchors.verticalCenter: parent.verticalCenter
        width: 34
        height: 34
        radius: 17
        color: "white"
        Text {
            anchors.centerIn: parent
            text: "\u2194"
            color: "black"
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.bold: true
        }
    }
    Repeater {
        model: [{ text: "Before", left: true }, { text: "After", left: false }]
        Rectangle {
            required property var modelData
            x: modelData.left ? 10 : compare.width - width - 10
            y: 10
            width: label.implicitWidth + 16
            height: label.implicitHeight + 8
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.5)
            Text {
                id: label
                anchors.centerIn: parent
                text: parent.modelData.text
                textFormat: Text.PlainText
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.bold: true
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        preventStealing: true
        function place(x) { compare.moved(Math.max(0, Math.min(1, x / Math.max(compare.width, 1)))) }
        onPressed: (mouse) => place(mouse.x)
        onPositionChanged: (mouse) => { if (pressed) place(mouse.x) }
    }
}
