// The square picture of one medium attached to a message, with its import state (spinner, warning),
// its length, a waveform for sound, and a remove button when `removable`.
import QtQuick
import QtQuick.Controls
import Kestrune
import "../components"

Item {
    id: tile

    property var attachment: ({})
    property bool removable: false
    property real size: 78
    signal remove()

    implicitWidth: size
    implicitHeight: size
    Accessible.name: attachment.failed ? "Import failed" : attachment.importing ? "Importing" : attachment.kind

    Rectangle {
        id: square
        anchors.fill: parent
        radius: 14
        clip: true
        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
        Image {
            anchors.fill: parent
            source: tile.attachment.thumb || ""
            visible: source != ""
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            cache: false
        }
        Symbol {
            anchors.centerIn: parent
            visible: tile.attachment.imported === true && tile.attachment.kind === "audio"
            name: "waveform"
            size: 20
            font.weight: Font.DemiBold
            color: Theme.accent
        }
        Spinner {
            objectName: "importSpinner"
            anchors.centerIn: parent
            width: 22
            height: 22
            visible: tile.attachment.importing === true
        }
        Symbol {
            objectName: "importFailed"
            anchors.centerIn: parent
            visible: tile.attachment.failed === true
            name: "exclamationmark.triangle.fill"
            size: Theme.headline
            color: Theme.orange
        }
    }
    Text {
        objectName: "tileLength"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 5
        visible: (tile.attachment.seconds || "") !== ""
        text: tile.attachment.seconds || ""
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Theme.text
        style: Text.Raised
        styleColor: Qt.rgba(0, 0, 0, 0.33)
    }
    AbstractButton {
        objectName: "removeAttachment"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 4
        visible: tile.removable
        width: 20
        height: 20
        Accessible.name: "Remove"
        background: Rectangle { radius: 10; color: Qt.rgba(0, 0, 0, 0.7) }
        contentItem: Symbol { name: "xmark"; size: 9; font.bold: true; color: "white" }
        onClicked: tile.remove()
    }
}
