// The voice recorder: Cancel and Add, the lines to read when there are any, the running time, the level
// meter and the record button. The take goes to `recorded`; closing the sheet without an answer cancels,
// and once there is a take only Cancel or Add closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet
    property var recorder: null
    signal recorded(string path)

    objectName: "recorderSheet"
    height: Math.min(parent ? parent.height - 48 : 420, recorder && recorder.script.length > 0 ? 620 : 420)

    // A take that could be added is never thrown away by a stray click or Escape: only Cancel discards it.
    // Nor is one being saved.
    closePolicy: recorder && (recorder.canAdd || recorder.state === "saving") ? Popup.NoAutoClose
                                                                             : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (recorder && recorder.state !== "finished") recorder.cancel()

    Connections {
        target: sheet.recorder
        function onFinished(path) { sheet.recorded(path); sheet.close() }
    }

    // Return adds the take, as Add does, once there is one.
    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: if (sheet.recorder && sheet.recorder.canAdd) sheet.recorder.add()
        Keys.onEnterPressed: if (sheet.recorder && sheet.recorder.canAdd) sheet.recorder.add()
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 22
            RowLayout {
                Layout.fillWidth: true
                KLink { objectName: "recorderCancel"; text: "Cancel"; color: Theme.secondary; onClicked: sheet.recorder.cancel() }
                Item { Layout.fillWidth: true }
                Text {
                    text: sheet.recorder ? sheet.recorder.title : ""
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                Item { Layout.fillWidth: true }
                KLink {
                    objectName: "recorderAdd"
                    text: "Add"
                    color: Theme.accent
                    enabled: sheet.recorder && sheet.recorder.canAdd
                    opacity: enabled ? 1 : 0.4
                    onClicked: sheet.recorder.add()
                }
            }
            // The lines to read, under the note when there is one.
            ScrollView {
                objectName: "recorderScript"
                visible: sheet.recorder !== null && sheet.recorder.script.length > 0
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(260, script.implicitHeight)
                contentWidth: availableWidth
                clip: true
                ColumnLayout {
                    id: script
                    width: parent.width
                    spacing: 14
                    Text {
                        objectName: "recorderNote"
                        visible: sheet.recorder !== null && sheet.recorder.note !== ""
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: sheet.recorder ? sheet.recorder.note : ""
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                    }
                    Repeater {
                        model: sheet.recorder ? sheet.recorder.script : []
                        delegate: Text {
                            required property string modelData
                            required property int index
                            objectName: "recorderLine." + index
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            text: modelData
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 24
                            font.weight: Font.DemiBold
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Pause between lines."
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                    }
                }
            }
            Text {
                objectName: "recorderDenied"
                visible: sheet.recorder && sheet.recorder.state === "denied"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Kestro can't open a microphone. Connect one, or allow it in your system's sound settings."
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
            Text {
                objectName: "recorderProblem"
                visible: text !== ""
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: !sheet.recorder ? "" : sheet.recorder.state === "saving" ? "Saving the recording\u2026"
                                                                               : sheet.recorder.problem
                textFormat: Text.PlainText
                color: sheet.recorder && sheet.recorder.state === "saving" ? Theme.secondary : Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "recorderTime"
                visible: !sheet.recorder || sheet.recorder.state !== "denied"
                Layout.alignment: Qt.AlignHCenter
                text: sheet.recorder ? sheet.recorder.elapsedText : "0:00.0"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 44
                font.weight: Font.DemiBold
            }
            Row {
                visible: !sheet.recorder || sheet.recorder.state !== "denied"
                Layout.alignment: Qt.AlignHCenter
                height: 56
                spacing: 4
                Repeater {
                    model: 24
                    delegate: Rectangle {
                        required property int index
                        readonly property real level: sheet.recorder ? sheet.recorder.level : 0
                        readonly property real t: sheet.recorder ? sheet.recorder.elapsed : 0
                        anchors.verticalCenter: parent.verticalCenter
                        width: 5
                        height: 8 + 46 * level * (0.4 + 0.6 * Math.abs(Math.sin(1.7 * index + 6 * t)))
                        radius: 2.5
                        color: sheet.recorder && sheet.recorder.state === "recording" ? Theme.gold
                             : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.3)
                    }
                }
            }
            Button {
                id: record
                objectName: "recordButton"
                visible: !sheet.recorder || sheet.recorder.state !== "denied"
                readonly property bool recording: sheet.recorder && sheet.recorder.state === "recording"
                Layout.alignment: Qt.AlignHCenter
                Accessible.name: recording ? "Pause recording" : "Record"
                implicitWidth: 72; implicitHeight: 72
                focusPolicy: Qt.StrongFocus
                onClicked: sheet.recorder.toggle()
                background: Rectangle {
                    radius: 36
                    color: "transparent"
                    border.width: 4
                    border.color: record.visualFocus ? Theme.accent : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.15)
                }
                contentItem: Item {
                    Rectangle {
                        anchors.centerIn: parent
                        width: record.recording ? 28 : 58
                        height: width
                        radius: record.recording ? 6 : width / 2
                        color: Theme.red
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
