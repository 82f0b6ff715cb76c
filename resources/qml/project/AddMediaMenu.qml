// The sources media comes from on this computer: pictures and videos, files, a voice recording. Choosing
// one hands its name to `chosen`; the screen opens that picker.
import QtQuick
import QtQuick.Controls
import Kestrune

Menu {
    id: menu
    signal chosen(string source)

    objectName: "addMediaMenu"
    MenuItem {
        objectName: "addMediaLibrary"
        text: "Photos & videos"
        Accessible.name: text
        onTriggered: menu.chosen("library")
    }
    MenuItem {
        objectName: "addMediaFiles"
        text: "Files"
        Accessible.name: text
        onTriggered: menu.chosen("files")
    }
    MenuItem {
        objectName: "addMediaRecorder"
        text: "Record audio"
        Accessible.name: text
        onTriggered: menu.chosen("recorder")
    }
}
