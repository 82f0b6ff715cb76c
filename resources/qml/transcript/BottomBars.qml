// Under the player: the selection bar while words are selected, the outcome of the last send, and the
// status bar with the counts of what is not sent, the length against the target, Undo and Send.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

ColumnLayout {
    id: bars

    required property var screen
    readonly property var model: screen.model

    spacing: 8

    // The selection.
    Rectangle {
        objectName: "selectionBar"
        visible: bars.model.hasSelection
        Layout.fillWidth: true
        implicitHeight: selectionRow.implicitHeight + 16
        radius: 14
        color: Theme.card
        RowLayout {
            id: selectionRow
            anchors.fill: parent
            anchors.leftMargin: 12; anchors.rightMargin: 12; anchors.topMargin: 8; anchors.bottomMargin: 8
            spacing: 8
            Text {
                objectName: "selectionCount"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: bars.model.selectionText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 4 }
            Pill {
                objectName: "cutSelection"
                visible: bars.model.selectionHasKept
                symbol: "scissors"
                text: "Cut"
                onClicked: bars.model.cutSelection()
            }
            Pill {
                objectName: "bringBackSelection"
                visible: bars.model.selectionHasCut
                symbol: "arrow.uturn.backward"
                text: "Bring back"
                onClicked: bars.model.bringBackSelection()
            }
            Pill {
                objectName: "noteSelection"
                symbol: "text.bubble"
                text: "Note"
                onClicked: bars.screen.noteSelection()
            }
            RoundIcon {
                objectName: "clearSelection"
                size: 28
                fill: 0
                symbol: "xmark"
                Accessible.name: "Clear selection"
                onClicked: bars.model.clearSelection()
            }
        }
    }

    // The last send.
    CopyableError {
        objectName: "sendProblem"
        visible: bars.model.problem !== ""
        Layout.fillWidth: true
        text: bars.model.problem
        color: Theme.orange
    }
    Text {
        objectName: "sendNotice"
        Accessible.role: Accessible.StaticText
        Accessible.name: bars.model.sent
        visible: bars.model.problem === "" && bars.model.sent !== ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: "\u2714 " + bars.model.sent
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
        color: Theme.text
    }

    // What is not sent, the length, Undo and Send.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: statusRow.implicitHeight + 24
        radius: 16
        color: Theme.card
        RowLayout {
            id: statusRow
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "countsText"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.fillWidth: true
                    text: bars.model.countsText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                    color: Theme.text
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Math.round(Theme.subheadline * 0.8)
                }
                Button {
                    id: lengthButton
                    objectName: "lengthMenu"
                    Layout.fillWidth: true
                    flat: true
                    padding: 0
                    Accessible.name: "Length " + bars.model.lengthText + ". Target length"
                    contentItem: Text {
                        text: bars.model.lengthText + "  \u2195"
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: Math.round(Theme.caption * 0.8)
                        color: bars.model.over ? Theme.orange : Theme.secondary
                    }
                    background: Item {}
                    onClicked: targetMenu.popup(lengthButton, 0, lengthButton.height)
                    KMenu {
                        id: targetMenu
                        objectName: "targetMenu"
                        KMenuItem {
                            objectName: "noTarget"
                            text: "No target"
                            Accessible.name: text
                            onTriggered: bars.model.target = undefined
                        }
                        Repeater {
                            model: bars.model.targetChoices()
                            KMenuItem {
                                required property var modelData
                                objectName: "target " + modelData.seconds
                                text: modelData.text
                                Accessible.name: text
                                onTriggered: bars.model.target = modelData.seconds
                            }
                        }
                    }
                }
            }
            RoundIcon {
                objectName: "transcriptUndo"
                size: 34
                fill: 0.08
                symbol: "arrow.uturn.backward"
                Accessible.name: "Undo"
                enabled: bars.model.canUndo
                onClicked: bars.model.undo()
            }
            Button {
                objectName: "transcriptSend"
                Accessible.name: "Send"
                enabled: bars.screen.unsentCount >= 1 && !bars.model.sending
                opacity: bars.screen.unsentCount < 1 ? 0.45 : 1
                leftPadding: 16; rightPadding: 16; topPadding: 9; bottomPadding: 9
                contentItem: RowLayout {
                    spacing: 6
                    Spinner { color: "black"; visible: bars.model.sending; Layout.preferredWidth: 14; Layout.preferredHeight: 14 }
                    Text {
                        text: "Send"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.DemiBold
                        color: "black"
                    }
                }
                background: Rectangle { radius: height / 2; color: Theme.gold }
                onClicked: bars.screen.send()
            }
        }
    }
}
