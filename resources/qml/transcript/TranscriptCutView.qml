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
    // The player beside the transcript in a wide window, above it in a narrow one.
    readonly property bool wide: parent ? parent.width >= Theme.wideWidth : true
    width: Math.min(parent ? parent.width - 32 : 860, 1100)
    height: Math.min(parent ? parent.height - 32 : 760, 860)
    // Changes that were not sent (counted, or marks kept while the edit can't be read) keep the sheet from
    // closing except through Done.
    closePolicy: screen.holdsChanges ? Popup.NoAutoClose : Popup.CloseOnEscape
    onOpened: screen.appear()
    onClosed: { screen.disappear(); screen.release() }

    function finish() { if (screen.done()) sheet.close() }

    // The window is closing or the program quitting: Done's question first, and once the work is dropped the
    // window goes on as it was asked to. Keep editing stays.
    property var leaving: null
    function leaveWith(quitting) {
        sheet.leaving = quitting
        if (screen.done()) discard()
    }
    function discard() {
        const leaving = sheet.leaving
        const window = content.Window.window  // (taken before the sheet closes, which takes it from the content)
        sheet.leaving = null
        sheet.screen.keepEditing()
        sheet.close()
        if (leaving !== null && window && window.leaveNow !== undefined) window.leaveNow(leaving)
    }
    Connections {
        target: sheet.opened ? content.Window.window : null
        ignoreUnknownSignals: true
        function onLeaveAsked(quitting) { sheet.leaveWith(quitting) }
    }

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
        id: content
        focus: true

        // While the sheet holds work, the window's ways away from the video wait (Done asks first).
        Binding {
            target: content.Window.window
            property: "workInSheet"
            value: sheet.opened && sheet.screen.holdsChanges
            when: content.Window.window !== null && content.Window.window.workInSheet !== undefined
            restoreMode: Binding.RestoreValue
        }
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

            // Wide: the transcript beside a column of the player and the bars. Narrow: the player (lower)
            // above the transcript, the bars under it. The same items move, so the player keeps its picture.
            GridLayout {
                id: body
                Layout.fillWidth: true
                Layout.fillHeight: true
                rowSpacing: 0
                columnSpacing: 0
                readonly property bool wide: sheet.wide
                readonly property real side: 380

                // The transcript, or why there is none yet.
                Item {
                    Layout.row: body.wide ? 0 : 1
                    Layout.column: 0
                    Layout.rowSpan: body.wide ? 3 : 1
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // The sheet's colour, opaque, under the transcript (clear of the sheet's edge line and its
                    // rounded lower corners): drawn without a graphics processor, a frame of the scroll then
                    // repaints the rows alone, not the scrim and the window under the sheet as well.
                    Rectangle {
                        anchors.fill: parent
                        anchors.leftMargin: 1
                        anchors.rightMargin: 1
                        anchors.bottomMargin: Theme.radiusLarge
                        color: Theme.background
                    }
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
                Rectangle {
                    visible: body.wide
                    Layout.row: 0
                    Layout.column: 1
                    Layout.rowSpan: 3
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    color: Theme.hairline
                }

                VideoPreview {
                    Layout.row: 0
                    Layout.column: body.wide ? 2 : 0
                    Layout.fillWidth: !body.wide
                    Layout.preferredWidth: body.wide ? body.side : -1
                    Layout.maximumWidth: body.wide ? body.side : Number.POSITIVE_INFINITY
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: body.wide ? 16 : 0
                    Layout.bottomMargin: body.wide ? 14 : 6
                    screen: sheet.screen
                    maximumHeight: body.wide ? 440 : 210
                }
                Item {
                    visible: body.wide
                    Layout.row: 1
                    Layout.column: 2
                    Layout.fillHeight: true
                    Layout.preferredWidth: 0
                }
                BottomBars {
                    Layout.row: 2
                    Layout.column: body.wide ? 2 : 0
                    Layout.fillWidth: !body.wide
                    Layout.preferredWidth: body.wide ? body.side : -1
                    Layout.maximumWidth: body.wide ? body.side : Number.POSITIVE_INFINITY
                    Layout.leftMargin: body.wide ? 16 : 12
                    Layout.rightMargin: body.wide ? 16 : 12
                    Layout.topMargin: body.wide ? 14 : 6
                    Layout.bottomMargin: body.wide ? 16 : 8
                    screen: sheet.screen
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
        Overlay.modal: Rectangle { color: Theme.scrim }
        leftPadding: 20
        rightPadding: 20
        visible: sheet.screen.confirmClose
        title: "Close without sending?"
        width: Math.min(parent ? parent.width - 32 : 420, 420)
        closePolicy: Popup.CloseOnEscape
        onRejected: { sheet.leaving = null; sheet.screen.keepEditing() }
        onClosed: { sheet.leaving = null; sheet.screen.keepEditing() }
        // Keep editing has the keyboard: Return keeps the changes, Tab then Return discards them.
        onOpened: keepButton.forceActiveFocus(Qt.TabFocusReason)
        background: Rectangle { color: Theme.card; radius: Theme.radiusLarge }
        header: Text {
            text: confirm.title
            textFormat: Text.PlainText
            padding: 20
            wrapMode: Text.Wrap
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        contentItem: Text {
            wrapMode: Text.Wrap
            text: "Your changes here haven't been sent."
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            color: Theme.secondary
        }
        footer: RowLayout {
            spacing: 10
            Item { Layout.fillWidth: true }
            KButton {
                id: keepButton
                objectName: "keepEditing"
                kind: "card"
                text: "Keep editing"
                Layout.bottomMargin: 16
                onClicked: { sheet.leaving = null; sheet.screen.keepEditing() }
            }
            KButton {
                objectName: "discardChanges"
                kind: "dark"
                text: "Discard changes"
                Layout.rightMargin: 20
                Layout.bottomMargin: 16
                onClicked: sheet.discard()
            }
        }
    }
}
