// The user's videos as cards, newest first, to receive something from Explore. A card reports its video's
// project name through `picked`; what follows is the presenter's choice.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../home"

Sheet {
    id: sheet

    property string title
    property string note
    /// Already in the order shown (ExploreVideos.pickerVideos).
    property var videos: []
    signal picked(string name)

    objectName: "videoPicker"

    contentItem: FocusScope {
        objectName: "videoPickerPage"
        focus: true
        Keys.onEscapePressed: sheet.close()
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 22
                Layout.bottomMargin: 14
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        objectName: "videoPickerTitle"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Layout.fillWidth: true
                        text: sheet.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.headline
                        font.bold: true
                    }
                    Text {
                        Layout.fillWidth: true
                        text: sheet.note
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                }
                Button {
                    objectName: "videoPickerCancel"
                    Layout.alignment: Qt.AlignTop
                    Accessible.name: "Cancel"
                    flat: true
                    contentItem: Text {
                        text: "Cancel"
                        textFormat: Text.PlainText
                        color: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                    }
                    background: Item {}
                    onClicked: sheet.close()
                }
            }
            GridView {
                id: grid
                objectName: "videoPickerGrid"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                clip: true
                readonly property int columns: ExploreText.columnsFor(width)
                cellWidth: width / columns
                cellHeight: (cellWidth - 12) / 0.75 + 80  // the card's portrait picture and its two lines
                model: sheet.videos
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    required property var modelData
                    width: grid.cellWidth
                    height: grid.cellHeight
                    VideoCard {
                        anchors.fill: parent
                        anchors.rightMargin: 12
                        anchors.bottomMargin: 18
                        name: parent.modelData.name
                        title: parent.modelData.title
                        displayTitle: parent.modelData.title
                        subtitle: parent.modelData.detail
                        thumb: parent.modelData.thumb
                        latestRender: parent.modelData.latestRender
                        working: false
                        picking: true
                        onPicked: (name) => sheet.picked(name)
                    }
                }
            }
        }
    }
}
