// The latest render of the open video's edit: a 9:16 player (while there is no movie, the render's
// progress or its failure over black), the last render's figures, Render again, and Save to the Videos
// folder with what came of it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../chat"
import "../components"

Item {
    id: view

    required property var edit
    signal back()

    objectName: "editPlayer"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            KButton {
                objectName: "editPlayerBack"
                kind: "link"
                text: "\u2039 Kestro"
                Accessible.name: "Back"
                fontSize: Theme.body
                onClicked: view.back()
            }
            Text {
                Layout.fillWidth: true
                text: "Edit"
                horizontalAlignment: Text.AlignHCenter
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            Item { implicitWidth: 60 }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 160
            PreviewPlayer {
                id: picture
                objectName: "editPlayerPicture"
                anchors.fill: parent
                video: view.edit.latest
            }
            // Without a movie: the render's progress, else its failure, over the black box.
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width, parent.height * 0.5625) - 80
                visible: view.edit.latest == "" && view.edit.rendering
                spacing: 6
                RenderProgress {
                    objectName: "editPlayerProgress"
                    value: view.edit.progress
                    tint: "white"
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Rendering\u2026"
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                }
            }
            Text {
                objectName: "editPlayerError"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                anchors.centerIn: parent
                width: Math.min(parent.width, parent.height * 0.5625) - 32
                visible: view.edit.latest == "" && !view.edit.rendering && text !== ""
                text: view.edit.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
        }

        Text {
            objectName: "editPlayerFigures"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.alignment: Qt.AlignHCenter
            visible: text !== ""
            text: view.edit.figures
            textFormat: Text.PlainText
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }

        RowLayout {
            Layout.fillWidth: true
            KButton {
                objectName: "editRenderAgain"
                kind: "card"
                text: "Render again"
                enabled: view.edit.canRenderAgain
                onClicked: view.edit.renderAgain()
            }
            Item { Layout.fillWidth: true }
            KButton {
                objectName: "editSave"
                text: "Save to your Videos folder"
                enabled: view.edit.canSave
                onClicked: view.edit.save()
            }
        }

        Text {
            objectName: "editSaved"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
            visible: text !== ""
            text: view.edit.saved
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
    }
}
