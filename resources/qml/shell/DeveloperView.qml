// The developer mode of a developer launch ("-graphicsBench", "-zfSpike", "-renderTest"): the whole window shows the
// benchmark that runs on the open video, its lines as they come, its latest progress and its end. With
// "-keepAliveSpike" the keep-alive test opens over it and starts by itself.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../developer" as Developer

Rectangle {
    id: view

    readonly property var developer: App.developer

    objectName: "developerMode"
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 10

        Text {
            text: "Developer"
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "developerModeTitle"
            text: view.developer ? view.developer.title : ""
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title
            font.bold: true
        }
        Text {
            objectName: "developerModeProject"
            Layout.fillWidth: true
            text: view.developer ? view.developer.project : ""
            elide: Text.ElideRight
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
        Text {
            objectName: "developerModeStatus"
            Layout.fillWidth: true
            Layout.topMargin: 8
            text: view.developer ? view.developer.status : ""
            wrapMode: Text.WrapAnywhere
            color: view.developer && view.developer.finished ? Theme.green : Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            font.weight: Font.DemiBold
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 8
            radius: Theme.radiusSmall
            color: Theme.card
            border.color: Theme.hairline

            ListView {
                id: lines
                objectName: "developerModeLines"
                anchors.fill: parent
                anchors.margins: 12
                clip: true
                model: view.developer ? view.developer.lines : []
                // The newest line stays in sight.
                onCountChanged: positionViewAtEnd()
                ScrollBar.vertical: ScrollBar {}
                delegate: TextEdit {
                    required property string modelData
                    objectName: "developerModeLine"
                    width: lines.width
                    text: modelData
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.text
                    font.family: "monospace"
                    font.pixelSize: Theme.footnote
                }
                footer: Text {
                    objectName: "developerModeProgress"
                    width: lines.width
                    visible: text !== ""
                    text: view.developer ? view.developer.progressLine : ""
                    color: Theme.secondary
                    font.family: "monospace"
                    font.pixelSize: Theme.footnote
                }
            }
        }
    }

    Loader {
        active: view.developer !== null && view.developer.keepAlive !== null
        sourceComponent: Developer.KeepAliveSpikeView {
            spike: view.developer.keepAlive
            autoStart: true
        }
        onLoaded: item.open()
    }
}
