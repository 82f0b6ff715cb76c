// The camera over the whole window: its live picture, a button that takes a photo and one that starts and
// stops a movie (with the microphone's sound when there is one), and Cancel. A take is written to the
// program's private temporary folder and handed to `taken`; closing the sheet any other way takes nothing.
// Shown only on a computer with a camera.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Kestrune
import "../components"

Popup {
    id: sheet
    property var camera: null
    signal taken(string path)

    objectName: "cameraSheet"
    parent: Overlay.overlay
    x: 0; y: 0
    width: parent ? parent.width : 800
    height: parent ? parent.height : 600
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: "black" }

    readonly property bool recording: recorder.recorderState === MediaRecorder.RecordingState
    property string moviePath: ""

    onClosed: if (recording) { moviePath = ""; recorder.stop() }

    CaptureSession {
        camera: Camera { id: device; active: sheet.opened }
        imageCapture: ImageCapture {
            id: still
            onImageSaved: (requestId, path) => { sheet.taken(path); sheet.close() }
        }
        recorder: MediaRecorder {
            id: recorder
            onRecorderStateChanged: {
                if (recorderState !== MediaRecorder.StoppedState || sheet.moviePath === "") return
                const written = sheet.camera.pathOf(recorder.actualLocation)
                const path = written !== "" ? written : sheet.moviePath
                sheet.moviePath = ""
                sheet.taken(path)
                sheet.close()
            }
        }
        audioInput: devices.audioInputs.length > 0 ? microphone : null
        videoOutput: preview
    }
    AudioInput { id: microphone }
    MediaDevices { id: devices }

    contentItem: Item {
        VideoOutput {
            id: preview
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectFit
        }
        RowLayout {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            spacing: 16
            KButton {
                objectName: "cameraCancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
            KButton {
                objectName: "cameraPhoto"
                text: "Take photo"
                enabled: still.readyForCapture && !sheet.recording
                onClicked: {
                    const path = sheet.camera.newTakeFile("jpg")
                    if (path !== "") still.captureToFile(path)
                }
            }
            KButton {
                objectName: "cameraMovie"
                text: sheet.recording ? "Stop" : "Record video"
                onClicked: {
                    if (sheet.recording) { recorder.stop(); return }
                    const path = sheet.camera.newTakeFile("mp4")
                    if (path === "") return
                    sheet.moviePath = path
                    recorder.outputLocation = sheet.camera.urlOf(path)
                    recorder.record()
                }
            }
        }
    }
}
