// The chat's input bar: the version the next message is about, the media attached to it, a text field
// that grows to six lines, the add-media menu (pictures and videos, files, a voice recording) and the one
// round button that sends or, while the AI works, stops. It holds nothing itself: all of it is the chat
// session's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtCore
import Kestrune
import "../components"
import "../project" as Project

Rectangle {
    id: composer

    property var panel
    property var session
    /// The host's media pickers take the add-media menu's choices instead of the file dialog.
    property bool hostPicksMedia: false
    signal mediaRequested(string source)

    function focusField() { field.forceActiveFocus() }

    objectName: "composer"
    implicitHeight: column.implicitHeight + 22
    radius: 26
    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)

    Connections {
        target: composer.panel
        function onFocusRequested() { composer.focusField() }
    }
    Component.onCompleted: if (panel && panel.version > 0) focusField()

    ColumnLayout {
        id: column
        x: 14
        y: 12
        width: parent.width - 28
        spacing: 10

        VersionChip {
            objectName: "composerVersion"
            visible: composer.panel.version > 0
            number: composer.panel.version
            removable: true
            onRemove: composer.panel.clearVersion()
        }
        Flickable {
            objectName: "attachmentStrip"
            visible: composer.panel.pending.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 2
            implicitHeight: 78
            contentWidth: strip.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: strip
                spacing: 8
                Repeater {
                    model: composer.panel.pending
                    delegate: AttachmentTile {
                        required property var modelData
                        required property int index
                        objectName: "pending." + index
                        attachment: modelData
                        size: 78
                        removable: true
                        onRemove: composer.panel.removeAttachment(modelData.id)
                    }
                }
            }
        }
        ScrollView {
            Layout.fillWidth: true
            implicitHeight: Math.min(field.implicitHeight, metrics.lineSpacing * 6 + field.topPadding + field.bottomPadding)
            FontMetrics { id: metrics; font: field.font }
            TextArea {
                id: field
                objectName: "composerField"
                placeholderText: composer.panel.placeholder
                placeholderTextColor: Theme.secondary
                Accessible.name: "Message"
                text: composer.session ? composer.session.draft : ""
                onTextChanged: if (composer.session && composer.session.draft !== text) composer.session.draft = text
                wrapMode: TextEdit.Wrap
                padding: 2
                background: null
                color: Theme.text
                selectionColor: Theme.gold
                selectedTextColor: "black"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                Keys.onTabPressed: (event) => { addButton.forceActiveFocus(); event.accepted = true }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            AbstractButton {
                id: addButton
                objectName: "addMedia"
                implicitWidth: 30
                implicitHeight: 30
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Add media"
                contentItem: Symbol { name: "plus"; size: 20; font.weight: Font.Medium; color: Theme.text }
                background: Rectangle { radius: 15; color: "transparent"; border.width: addButton.visualFocus ? 2 : 0; border.color: Theme.accent }
                onClicked: addMenu.popup(addButton, 0, -addMenu.height)
                KMenu {
                    id: addMenu
                    objectName: "addMediaMenu"
                    KMenuItem {
                        objectName: "addMedia.library"
                        // "&&": a single "&" marks a shortcut letter in a menu item.
                        text: "Photos && videos"
                        Accessible.name: "Photos & videos"
                        onTriggered: composer.choose("library")
                    }
                    KMenuItem {
                        objectName: "addMedia.files"
                        text: "Files"
                        Accessible.name: text
                        onTriggered: composer.choose("files")
                    }
                    KMenuItem {
                        objectName: "addMedia.recorder"
                        text: "Record audio"
                        Accessible.name: text
                        onTriggered: composer.choose("recorder")
                    }
                }
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                id: sendButton
                objectName: "sendButton"
                implicitWidth: 34
                implicitHeight: 34
                enabled: composer.panel.buttonEnabled
                focusPolicy: Qt.StrongFocus
                Accessible.name: composer.panel.working ? "Stop" : "Send"
                contentItem: Symbol {
                    name: composer.panel.working ? "stop.fill" : "arrow.up"
                    size: 15
                    font.bold: true
                    color: "black"
                }
                background: Rectangle {
                    radius: 17
                    color: composer.panel.buttonEnabled ? "white" : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.3)
                    border.width: sendButton.visualFocus ? 2 : (Theme.dark ? 0 : 1)
                    border.color: sendButton.visualFocus ? Theme.accent : Theme.hairline
                }
                onClicked: composer.panel.press()
            }
        }
    }

    function choose(source) {
        if (hostPicksMedia) {
            mediaRequested(source)
            return
        }
        if (source === "recorder") {
            // A finished take becomes an attachment of this message (the panel's recorder hands it on).
            recorderSheet.recorder = composer.panel.makeRecorder()
            recorderSheet.open()
            return
        }
        fileDialog.currentFolder = source === "library"
            ? StandardPaths.writableLocation(StandardPaths.MoviesLocation)
            : StandardPaths.writableLocation(StandardPaths.HomeLocation)
        fileDialog.open()
    }

    Project.RecorderSheet {
        id: recorderSheet
        objectName: "chatRecorderSheet"
    }

    FilesDialog {
        id: fileDialog
        objectName: "mediaFileDialog"
        title: "Add media"
        nameFilters: ["Media (*.mp4 *.mov *.m4v *.mkv *.webm *.jpg *.jpeg *.png *.heic *.m4a *.mp3 *.wav *.aac)", "All files (*)"]
        onAccepted: composer.panel.addFiles(selectedFiles)
    }
}
