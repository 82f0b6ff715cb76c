// The sources media comes from on this computer: the camera (only on a computer that has one), pictures
// and videos, files, a voice recording. Choosing one hands its name to `chosen`; the screen opens
// that picker.
import QtQuick
import QtQuick.Controls
import "../components"
import Kestrune

KMenu {
    id: menu
    signal chosen(string source)
    property bool cameraAvailable: false

    objectName: "addMediaMenu"
    KMenuItem {
        objectName: "addMediaCamera"
        text: "Camera"
        Accessible.name: text
        enabled: menu.cameraAvailable
        visible: menu.cameraAvailable
        height: visible ? implicitHeight : 0
        onTriggered: menu.chosen("camera")
    }
    KMenuItem {
        objectName: "addMediaLibrary"
        // "&&": a single "&" marks a shortcut letter in a menu item.
        text: "Photos && videos"
        Accessible.name: "Photos & videos"
        onTriggered: menu.chosen("library")
    }
    KMenuItem {
        objectName: "addMediaFiles"
        text: "Files"
        Accessible.name: text
        onTriggered: menu.chosen("files")
    }
    KMenuItem {
        objectName: "addMediaRecorder"
        text: "Record audio"
        Accessible.name: text
        onTriggered: menu.chosen("recorder")
    }
}
