// The wide window's Explore page: the title, then the galleries behind their section chips.
import QtQuick
import QtQuick.Layouts
import Kestrune

Rectangle {
    objectName: "explorePage"
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        anchors.bottomMargin: 0
        spacing: 16
        Text {
            text: "Explore"
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 26
            font.bold: true
        }
        ExploreSections {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
