// The open video's screen. Its tabs, chat and plan come with the project screen; here it carries the
// header with the way back home and the video's title.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    objectName: "projectScreen"
    color: Theme.background

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.gutter
        spacing: 12
        SymbolCircle {
            objectName: "backButton"
            symbol: "‹"
            Accessible.name: "Back to your videos"
            onClicked: App.goHome()
        }
        Text {
            objectName: "projectTitle"
            Layout.fillWidth: true
            text: App.currentTitle()
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 22
            font.bold: true
        }
    }
}
