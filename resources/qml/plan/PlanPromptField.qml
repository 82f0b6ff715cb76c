// The prompt: a text area that grows to five lines and scrolls beyond. Return ends the edit (the tab then
// stores the prompt); Shift+Return types a line break. While focused, or composing, the stored prompt
// never replaces what is typed.
import QtQuick
import QtQuick.Controls
import Kestrune

Item {
    id: field

    property var model
    readonly property real lineHeight: Math.ceil(fontMetrics.height > 0 ? fontMetrics.height : 18)
    readonly property bool scrolls: area.contentHeight > lineHeight * 5 + 0.5

    implicitHeight: Math.min(Math.ceil(lineHeight * 5), Math.max(Math.ceil(area.contentHeight), lineHeight))
    implicitWidth: 200

    FontMetrics {
        id: fontMetrics
        font: area.font
    }
    Text {
        visible: area.text.length === 0 && area.preeditText.length === 0
        text: "What should this video be? Like “make it go viral”"
        textFormat: Text.PlainText
        color: Theme.secondary
        font: area.font
        width: parent.width
        elide: Text.ElideRight
    }
    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: area.contentHeight
        interactive: field.scrolls
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: field.scrolls ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        TextEdit {
            id: area
            objectName: "promptField"
            Accessible.name: "Prompt"
            Accessible.role: Accessible.EditableText
            width: flick.width
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            selectByMouse: true
            activeFocusOnTab: true
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.85)
            selectionColor: Theme.gold
            selectedTextColor: "black"
            cursorDelegate: Rectangle { width: 2; color: Theme.gold; visible: area.cursorVisible }
            Component.onCompleted: if (field.model) text = field.model.prompt

            onCursorRectangleChanged: {
                if (cursorRectangle.y < flick.contentY) flick.contentY = cursorRectangle.y
                else if (cursorRectangle.y + cursorRectangle.height > flick.contentY + flick.height)
                    flick.contentY = cursorRectangle.y + cursorRectangle.height - flick.height
            }
            onTextChanged: if (field.model && activeFocus && field.model.prompt !== text) field.model.prompt = text
            onActiveFocusChanged: {
                if (!field.model) return
                if (!activeFocus) field.model.prompt = text
                field.model.promptEditing = activeFocus
            }
            Keys.onPressed: (event) => {
                if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter) return
                if (event.modifiers & Qt.ShiftModifier) {
                    area.insert(area.cursorPosition, "\n")
                } else {
                    Qt.callLater(() => { area.focus = false })
                }
                event.accepted = true
            }
            Connections {
                target: field.model
                function onPromptChanged() {
                    if (!area.activeFocus && area.preeditText.length === 0 && area.text !== field.model.prompt)
                        area.text = field.model.prompt
                }
            }
        }
    }
}
