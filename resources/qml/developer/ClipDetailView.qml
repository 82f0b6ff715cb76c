// What the analysis found for one clip: the pause map with its chunks, faces and orientation, text on
// screen, and how long each stage took.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Flickable {
    id: view

    required property var details
    signal back()

    objectName: "clipDetail"
    contentHeight: column.implicitHeight + 32
    clip: true
    ScrollBar.vertical: ScrollBar {}

    component Line: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: view.width - 32
        spacing: 14
        RowLayout {
            KButton {
                objectName: "clipDetailBack"
                kind: "link"
                text: "\u2039 Clips"
                fontSize: Theme.body
                onClicked: view.back()
            }
            Text {
                Layout.fillWidth: true
                text: view.details.id
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
            }
            Item { implicitWidth: 60 }
        }
        DevSection {
            header: "Pause map"
            PauseMapView {
                visible: view.details.hasPauseMap
                Layout.fillWidth: true
                Layout.preferredHeight: 90
                details: view.details
            }
            Repeater {
                model: view.details.chunks
                ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 2
                    Line { text: modelData.range; color: Theme.secondary; font.pixelSize: Theme.caption }
                    Line { text: modelData.text }
                }
            }
        }
        DevSection {
            header: "Faces"
            Line { objectName: "facesLine"; visible: text !== ""; text: view.details.faces }
            Line { visible: text !== ""; text: view.details.orientation; font.pixelSize: Theme.caption }
        }
        DevSection {
            header: "Label text"
            Repeater {
                model: view.details.labels
                ColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 2
                    Line { text: modelData.heading; color: Theme.secondary; font.pixelSize: Theme.caption }
                    Line { text: modelData.words; font.pixelSize: Theme.caption }
                }
            }
        }
        DevSection {
            header: "Timings"
            Repeater {
                model: view.details.timings
                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Line { text: modelData.key }
                    Text { text: modelData.value; color: Theme.secondary; font.family: Theme.fontFamily; font.pixelSize: Theme.body }
                }
            }
        }
    }
}
