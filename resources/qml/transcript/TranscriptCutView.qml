// Cut the video by its words: the transcript beside the player, with the selection, send notice and
// status bars under the player. Space plays or pauses, Delete cuts the selection, Ctrl+Z undoes (not
// while a note is being typed). Done asks before it drops changes that were not sent.
// `screen` is the TranscriptScreen; the sheet releases it when it has closed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Kestrune
import "../components"

Sheet {
    id: sheet

    required property var screen
    readonly property var model: screen.model
    readonly property var player: screen.player

    objectName: "transcriptSheet"
    large: true
    width: Math.min(parent ? parent.width - 32 : 860, 1100)
    height: Math.min(parent ? parent.height - 32 : 760, 860)
    // Changes that were not sent (counted, or marks kept while the edit can't be read) keep the sheet from
    // closing except through Done.
    closePolicy: screen.holdsChanges ? Popup.NoAutoClose : Popup.CloseOnEscape
    onOpened: screen.appear()
    onClosed: { screen.disappear(); screen.release() }

    function finish() { if (screen.done()) sheet.close() }

    Shortcut {
        sequences: ["Space"]
        enabled: sheet.opened && sheet.screen.noteFocus === ""
        context: Qt.WindowShortcut
        onActivated: sheet.screen.togglePlayback()
    }
    Shortcut {
        sequences: ["Delete", "Backspace"]
        enabled: sheet.opened && sheet.screen.noteFocus === "" && sheet.model.hasSelection
        context: Qt.WindowShortcut
        onActivated: sheet.model.cutSelection()
    }
    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: sheet.opened && sheet.screen.noteFocus === ""
        context: Qt.WindowShortcut
        onActivated: sheet.model.undo()
    }

    // Return presses the button that has the keyboard, else sends (the screen's default); a word that has the
    // keyboard plays from itself, a note field lets go of it.
    function pressReturn(focused) {
        // (A button hidden while it had the keyboard, as a line's scissors once the line is cut, takes nothing.)
        if (focused && focused.visible && focused.checkable !== undefined && focused.clicked !== undefined) {
            if (focused.enabled) focused.clicked()
            return
        }
        if (screen.unsentCount >= 1 && !model.sending) screen.send()
    }

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: sheet.pressReturn(Window.activeFocusItem)
        Keys.onEnterPressed: sheet.pressReturn(Window.activeFocusItem)

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header.
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Text {
                    text: "Transcript"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "transcriptDone"
                    text: "Done"
                    Accessible.name: text
                    flat: true
                    contentItem: Text {
                        text: "Done"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        font.weight: Font.DemiBold
                        color: Theme.accent
                    }
                    background: Item {}
                    onClicked: sheet.finish()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                // The transcript, or why there is none yet.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    TranscriptList {
                        anchors.fill: parent
                        visible: sheet.screen.state === "ready"
                        screen: sheet.screen
                    }
                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 30
                        visible: sheet.screen.state !== "ready"
                        spacing: 10
                        Item { Layout.fillHeight: true }
                        Symbol {
                            Layout.alignment: Qt.AlignHCenter
                            name: "text.quote"
                            size: 30
                            color: Theme.secondary
                        }
                        Text {
                            objectName: "transcriptMessage"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: sheet.screen.message
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.subheadline
                            color: Theme.secondary
                        }
                        Item { Layout.fillHeight: true }
                    }
                }
                Rectangle { Layout.fillHeight: true; Layout.preferredWidth: 1; color: Theme.hairline }

                // The player and the bars.
                ColumnLayout {
                    Layout.preferredWidth: 380
                    Layout.maximumWidth: 380
                    Layout.fillHeight: true
                    Layout.margins: 16
                    spacing: 14

                    VideoPreview {
                        Layout.fillWidth: true
                        screen: sheet.screen
                        maximumHeight: 440
                    }
                    Item { Layout.fillHeight: true }
                    BottomBars {
                        Layout.fillWidth: true
                        screen: sheet.screen
                    }
                }
            }
        }

    }

    Dialog {
        id: confirm
        objectName: "closeConfirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: sheet.screen.confirmClose
        title: "Close without sending?"
        width: 380
        closePolicy: Popup.CloseOnEscape
        onRejected: sheet.screen.keepEditing()
        onClosed: sheet.screen.keepEditing()
        // Keep editing has the keyboard: Return keeps the changes, Tab then Return discards them.
        onOpened: keepButton.forceActiveFocus()
        contentItem: Text {
            wrapMode: Text.Wrap
            text: "Your changes here haven't been sent."
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.text
        }
        footer: DialogButtonBox {
            Button {
                objectName: "discardChanges"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                text: "Discard changes"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { sheet.screen.keepEditing(); sheet.close() }
            }
            Button {
                id: keepButton
                objectName: "keepEditing"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                text: "Keep editing"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: sheet.screen.keepEditing()
            }
        }
    }
}
