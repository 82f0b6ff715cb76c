// One word of a line: its text in the colour of its state (struck through when cut), amber while it plays,
// tinted while selected. A click plays from it (Shift extends the selection), holding it selects up to
// it; Return and Shift+Return do the same from the keyboard.
import QtQuick
import QtQuick.Controls
import Kestrune

AbstractButton {
    id: chip

    required property var word   // {id, text, look}
    required property var screen

    readonly property var model: screen.model
    readonly property bool playing: screen.player.current === word.id
    readonly property bool selected: model.hasSelection && word.id >= model.selectionLower
                                     && word.id <= model.selectionUpper
    readonly property color lookColor: word.look === "cutting" ? screen.cutRed
                                     : word.look === "restoring" ? Theme.accent
                                     : word.look === "cut" ? Theme.secondary : Theme.text

    objectName: "word " + word.id
    Accessible.role: Accessible.Button
    Accessible.name: word.text
    // What a screen reader tells besides the word: how it stands, and whether it is the one playing.
    Accessible.description: [word.look === "kept" ? "" : word.look, playing ? "playing" : ""]
                            .filter(t => t !== "").join(", ")
    Accessible.onPressAction: screen.tapWord(word.id, false)
    focusPolicy: Qt.StrongFocus
    padding: 0
    leftPadding: 3; rightPadding: 3; topPadding: 2; bottomPadding: 2

    contentItem: Text {
        text: chip.word.text
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
        font.strikeout: chip.word.look === "cutting" || chip.word.look === "cut"
        color: chip.playing ? "black" : chip.lookColor
    }
    background: Rectangle {
        radius: 5
        color: chip.playing ? Theme.gold
             : chip.selected ? Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.3) : "transparent"
        border.width: chip.visualFocus ? 1 : 0
        border.color: Theme.accent
    }

    MouseArea {
        anchors.fill: parent
        pressAndHoldInterval: 350
        property bool held: false
        onPressed: { held = false; chip.forceActiveFocus(Qt.MouseFocusReason) }
        onPressAndHold: { held = true; chip.screen.holdWord(chip.word.id) }
        onClicked: mouse => {
            if (held) return
            chip.screen.tapWord(chip.word.id, (mouse.modifiers & Qt.ShiftModifier) !== 0)
        }
    }
    Keys.onReturnPressed: event => chip.screen.tapWord(chip.word.id, (event.modifiers & Qt.ShiftModifier) !== 0)
    Keys.onEnterPressed: event => chip.screen.tapWord(chip.word.id, (event.modifiers & Qt.ShiftModifier) !== 0)
}
