// One line of the transcript: where it starts in the planned cut, its words, its warnings, what is
// changed and not sent, what the edit already cut (with Bring back), its note for the AI, and the
// buttons that cut or bring back the whole line and open its note.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    id: row

    required property var line    // the model's row of a line
    required property var screen

    readonly property var model: screen.model
    readonly property bool noteShown: line.hasNote || screen.editingNote === line.lineId

    objectName: "line " + line.lineId
    implicitHeight: content.implicitHeight + 14
    radius: 12
    color: line.untouched ? "transparent" : Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.09)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 8; anchors.rightMargin: 8; anchors.topMargin: 7; anchors.bottomMargin: 7
        spacing: 8

        Text {
            objectName: "lineStart"
            Layout.preferredWidth: 36
            Layout.alignment: Qt.AlignTop
            topPadding: 4
            text: row.line.start
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5

            // The words, drawn and hit in one item; for a screen reader each is a button.
            WordChips {
                id: words
                objectName: "words " + row.line.lineId
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                Accessible.role: Accessible.Grouping
                words: row.line.words
                current: row.screen.player.current
                selectionLower: row.model.hasSelection ? row.model.selectionLower : -1
                selectionUpper: row.model.hasSelection ? row.model.selectionUpper : -1
                spacing: 2
                lineSpacing: 3
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                keptColor: Theme.text
                cuttingColor: row.screen.cutRed
                restoringColor: Theme.accent
                cutColor: Theme.secondary
                highlightColor: Theme.gold
                focusColor: Theme.accent
                onTapped: (id, shift) => row.screen.tapWord(id, shift)
                onHeld: id => row.screen.holdWord(id)
            }
            Repeater {
                model: row.line.warnings
                Text {
                    required property string modelData
                    objectName: "warning"
                    text: "\u26A0 " + modelData
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    color: Theme.orange
                }
            }
            Text {
                objectName: "pending"
                visible: row.line.pending !== ""
                text: row.line.pending
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                color: row.line.pendingCuts ? row.screen.cutRed : Theme.accent
            }
            RowLayout {
                visible: row.line.attribution !== ""
                spacing: 6
                Text {
                    objectName: "attribution"
                    text: row.line.attribution
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
                Loader {
                    active: row.line.bringBack
                    visible: active
                    sourceComponent: Button {
                        objectName: "bringBackCut " + row.line.lineId
                        flat: true
                        padding: 0
                        text: "Bring back"
                        Accessible.name: text
                        contentItem: Text {
                            text: "Bring back"
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.caption
                            font.weight: Font.DemiBold
                            color: Theme.accent
                        }
                        background: Item {}
                        onClicked: row.model.bringBackStillCut(row.line.lineId)
                    }
                }
            }
            // The note for the AI: made while shown.
            Loader {
                active: row.noteShown
                visible: active
                Layout.fillWidth: true
                sourceComponent: Rectangle {
                    implicitHeight: noteRow.implicitHeight + 16
                    radius: 8
                    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
                    RowLayout {
                        id: noteRow
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 6
                        Symbol { name: "text.bubble"; size: Theme.caption; color: Theme.accent; Layout.alignment: Qt.AlignTop; topPadding: 2 }
                        TextField {
                            id: noteField
                            objectName: "noteField " + row.line.lineId
                            Layout.fillWidth: true
                            placeholderText: "Note to the AI, like \u201ctighten this\u201d"
                            Accessible.name: "Note to the AI"
                            text: row.line.note
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.footnote
                            color: Theme.text
                            placeholderTextColor: Theme.secondary
                            background: Item {}
                            padding: 0
                            onTextEdited: row.model.setNote(row.line.lineId, text)
                            onActiveFocusChanged: {
                                if (activeFocus) row.screen.noteFocus = row.line.lineId
                                else if (row.screen.noteFocus === row.line.lineId) row.screen.noteFocus = ""
                            }
                            // Return leaves the note (its Done), and goes no further: it never sends.
                            Keys.onReturnPressed: focus = false
                            Keys.onEnterPressed: focus = false
                            Keys.onEscapePressed: event => { focus = false; event.accepted = true }
                            Connections {
                                target: row.screen
                                function onFocusNote(id) { if (id === row.line.lineId) noteField.forceActiveFocus() }
                            }
                        }
                        Button {
                            objectName: "removeNote " + row.line.lineId
                            flat: true
                            padding: 0
                            Accessible.name: "Remove note"
                            contentItem: Symbol { name: "xmark.circle.fill"; size: Theme.footnote; color: Theme.secondary }
                            background: Item {}
                            onClicked: row.screen.removeNote(row.line.lineId)
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignVCenter
            spacing: 6
            RoundIcon {
                objectName: "cut " + row.line.lineId
                visible: row.line.anyKept
                symbol: "scissors"
                Accessible.name: "Cut this line"
                onClicked: row.model.setLineKept(row.line.lineId, false)
            }
            Loader {
                active: !row.line.anyKept
                visible: active
                sourceComponent: Button {
                    objectName: "back " + row.line.lineId
                    text: "Bring back"
                    Accessible.name: "Bring back this line"
                    leftPadding: 10; rightPadding: 10; topPadding: 6; bottomPadding: 6
                    contentItem: Text {
                        text: "Bring back"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        font.weight: Font.DemiBold
                        color: "black"
                    }
                    background: Rectangle { radius: height / 2; color: Theme.gold }
                    onClicked: row.model.setLineKept(row.line.lineId, true)
                }
            }
            RoundIcon {
                objectName: "note " + row.line.lineId
                symbol: row.line.hasNote ? "text.bubble.fill" : "text.bubble"
                Accessible.name: "Note to the AI"
                onClicked: row.screen.openNote(row.line.lineId)
            }
        }
    }
}
