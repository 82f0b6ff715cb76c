// The developer sheet ("-dev"): the open video's folder and what it holds. When it opens, a video with an
// edit is rendered again by the render queue. Done, Return or Escape closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    readonly property var store: App.library.current

    large: true
    objectName: "developerSheet"
    onOpened: {
        App.developerScreenShown()
        content.forceActiveFocus()
    }

    component Fact: ColumnLayout {
        property string label
        property string value
        property string name
        Layout.fillWidth: true
        spacing: 4
        Text {
            text: parent.label
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            font.weight: Font.DemiBold
        }
        TextEdit {
            objectName: parent.name
            Layout.fillWidth: true
            text: parent.value
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 22
        spacing: 18
        focus: true
        Keys.onReturnPressed: sheet.close()
        Text {
            Layout.topMargin: 8
            text: "Developer"
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title
            font.bold: true
        }
        Fact {
            name: "developerTitle"
            label: "Video"
            value: sheet.store ? (sheet.store.title || "New video") : ""
        }
        Fact {
            name: "developerFolder"
            label: "Folder"
            value: sheet.store ? sheet.store.dir : ""
        }
        Fact {
            name: "developerClips"
            label: "Clips"
            value: sheet.store ? String(sheet.store.clips.length) : ""
        }
        Fact {
            name: "developerEdit"
            label: "Edit"
            value: sheet.store && sheet.store.hasEdit ? "edit.json, rendered again when this sheet opens"
                                                      : "No edit yet"
        }
        KButton {
            objectName: "developerCopyFolder"
            kind: "link"
            text: "Copy folder path"
            enabled: !!sheet.store
            onClicked: App.copyText(sheet.store.dir)
        }
        Item { Layout.fillHeight: true }
        KButton {
            objectName: "developerDone"
            Layout.fillWidth: true
            text: "Done"
            radius: 16
            onClicked: sheet.close()
        }
    }
}
