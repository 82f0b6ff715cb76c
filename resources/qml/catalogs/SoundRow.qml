// One sound of the sounds gallery: its play button across the row, its star at the end, and below it,
// but for the last row of a card, a hairline lined up with the titles.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Item {
    id: row

    property string name
    property string title
    property bool playing: false
    property bool starred: false
    property bool last: false
    signal playTapped()
    signal starTapped()

    implicitHeight: line.implicitHeight + 12

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 4
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 12

        AbstractButton {
            id: playButton
            objectName: "playSound_" + row.name
            Layout.fillWidth: true
            implicitHeight: 30
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Play " + row.title
            onClicked: row.playTapped()
            Keys.onReturnPressed: row.playTapped()
            Keys.onEnterPressed: row.playTapped()
            contentItem: RowLayout {
                spacing: 12
                Rectangle {
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30
                    radius: 15
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.08)
                    border.width: playButton.visualFocus ? 2 : 0
                    border.color: Theme.accent
                    Symbol {
                        anchors.centerIn: parent
                        name: row.playing ? "speaker.wave.2" : "play.fill"
                        size: 13
                        font.weight: Font.DemiBold
                        color: Theme.ink
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: row.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.ink
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                }
            }
        }
        AbstractButton {
            id: starButton
            objectName: "starSound_" + row.name
            Layout.preferredWidth: 38
            Layout.preferredHeight: 38
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: (row.starred ? "Unstar " : "Star ") + row.title
            onClicked: row.starTapped()
            Keys.onReturnPressed: row.starTapped()
            Keys.onEnterPressed: row.starTapped()
            contentItem: Text {
                text: row.starred ? "\u2605" : "\u2606"
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: row.starred ? Theme.gold : Theme.secondary
                Accessible.ignored: true
            }
            background: Rectangle {
                radius: 8
                color: "transparent"
                border.width: starButton.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
        }
    }
    Rectangle {
        visible: !row.last
        anchors.left: parent.left
        anchors.leftMargin: 52
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.hairline
    }
}
