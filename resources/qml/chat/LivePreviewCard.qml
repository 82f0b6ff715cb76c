// The conversation's window on the render queue: the render as it runs, then the latest movie with its
// line and Export, or why the render failed; nothing while idle.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

ColumnLayout {
    id: card

    property var session

    spacing: 12
    visible: live.state !== "idle"

    LivePreviewModel {
        id: live
        session: card.session
    }

    Rectangle {
        objectName: "renderingCard"
        visible: live.state === "rendering"
        Layout.fillWidth: true
        implicitHeight: renderingColumn.implicitHeight + 28
        radius: 18
        color: Theme.card
        ColumnLayout {
            id: renderingColumn
            anchors.fill: parent
            anchors.margins: 14
            spacing: 8
            Text {
                text: live.rendering
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                color: Theme.text
            }
            ProgressBar {
                id: bar
                objectName: "renderProgress"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: live.progress
                Accessible.name: "Render progress"
                background: Rectangle { implicitHeight: 4; radius: 2; color: Theme.hairline }
                contentItem: Item {
                    implicitHeight: 4
                    Rectangle { width: bar.visualPosition * parent.width; height: parent.height; radius: 2; color: Theme.gold }
                }
            }
        }
    }

    Loader {
        // A new movie gets a new player.
        objectName: "livePlayer"
        Layout.fillWidth: true
        Layout.preferredHeight: 420
        visible: live.state === "result"
        active: visible
        property string movie: live.latest
        onMovieChanged: if (active) { active = false; active = Qt.binding(() => visible) }
        sourceComponent: PreviewPlayer {
            video: live.latest
        }
    }
    RowLayout {
        visible: live.state === "result"
        Layout.fillWidth: true
        Symbol { name: "laptopcomputer"; size: Theme.caption; color: Theme.secondary }
        Text {
            objectName: "resultLine"
            Layout.fillWidth: true
            text: live.resultLine
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
        ExportButton {
            objectName: "liveExport"
            onClicked: live.exportIt()
        }
    }

    TextEdit {
        objectName: "renderFailure"
        visible: live.state === "failure"
        Layout.fillWidth: true
        text: live.failure
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.orange
    }
}
