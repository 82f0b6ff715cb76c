// The pickers of the sources menu, opened by the screen's `source`: the camera, pictures and videos from the
// Pictures folder, files from the Videos folder (both copied in, never moved), the voice recorder. Every way of closing one clears
// `source`.
import QtQuick
import Kestrune
import QtQuick.Controls
import "../components"

Item {
    id: pickers
    required property var screen

    // What a picker hands over, by source; the dialogs call these when the user accepts.
    function picked(urls) { screen.importPicked(urls); closed("library") }
    function filesChosen(urls) { screen.importFiles(urls); closed("files") }
    function closed(source) { if (screen.source === source) screen.source = "" }

    Connections {
        target: pickers.screen
        function onSourceChanged() {
            if (pickers.screen.source === "library") library.open()
            else if (pickers.screen.source === "files") files.open()
            else if (pickers.screen.source === "recorder") {
                recorder.recorder = pickers.screen.makeRecorder()
                recorder.open()
            }
        }
    }

    // A photo or a movie from the camera is moved into the project as "camera-<n>.jpg" or ".mp4".
    // The camera is set up only while its sheet is open.
    Loader {
        objectName: "cameraLoader"
        active: pickers.screen.source === "camera"
        sourceComponent: CameraSheet {
            camera: pickers.screen.camera
            onTaken: path => pickers.screen.importMade(path, "camera")
            onClosed: Qt.callLater(() => pickers.closed("camera"))
            Component.onCompleted: open()
        }
    }

    // A finished recording is moved into the project as "voice-<n>.m4a".
    RecorderSheet {
        id: recorder
        onRecorded: path => {
            pickers.closed("recorder")
            if (path !== "") pickers.screen.importMade(path, "voice")
        }
        onClosed: pickers.closed("recorder")
    }

    FilesDialog {
        id: library
        objectName: "libraryDialog"
        title: "Photos & videos"
        currentFolder: pickers.screen.picturesFolder()
        nameFilters: ["Photos and videos (*.jpg *.jpeg *.png *.heic *.heif *.gif *.tif *.tiff *.webp *.avif *.mp4 *.mov *.m4v *.mkv *.webm *.avi)"]
        onAccepted: pickers.picked(selectedFiles)
        onRejected: pickers.closed("library")
    }
    FilesDialog {
        id: files
        objectName: "filesDialog"
        title: "Add files"
        currentFolder: pickers.screen.videosFolder()
        nameFilters: ["Videos, photos and sounds (*.mp4 *.mov *.m4v *.mkv *.webm *.avi *.jpg *.jpeg *.png *.heic *.heif *.gif *.tif *.tiff *.webp *.m4a *.mp3 *.wav *.aif *.aiff *.flac *.aac *.ogg *.opus)", "All files (*)"]
        onAccepted: pickers.filesChosen(selectedFiles)
        onRejected: pickers.closed("files")
    }
}
