// What the AI or the renderer is doing right now ("Claude is editing", "Rendering your video · 42 %"),
// with a bar while the fraction done is known. Hidden while nothing is going on.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: line

    objectName: "workStatus"
    visible: Work.active
    Accessible.name: Work.title + ", " + Work.detail
    implicitHeight: visible ? column.implicitHeight + 16 : 0
    radius: Theme.radiusSmall
    color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.12)
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                width: 8; height: 8; radius: 4
                color: Theme.gold
                SequentialAnimation on opacity {
                    running: line.visible
                    loops: Animation.Infinite
                    NumberAnimation { to: 0.3; duration: 600; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 1; duration: 600; easing.type: Easing.InOutQuad }
                }
            }
            Text {
                objectName: "workStatusTitle"
                Layout.fillWidth: true
                text: Work.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                font.weight: Font.DemiBold
            }
        }
        Text {
            objectName: "workStatusDetail"
            Layout.fillWidth: true
            text: Work.detail
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
        Rectangle {
            Layout.fillWidth: true
            visible: Work.progress >= 0
            implicitHeight: 4
            radius: 2
            color: Theme.hairline
            Rectangle { width: parent.width * Math.max(0, Work.progress); height: parent.height; radius: 2; color: Theme.gold }
        }
    }
}
