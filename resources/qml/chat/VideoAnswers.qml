// The three quick questions with the stored answers; each row's menu changes its answer at once.
// `store`: the project's store (or its chat session).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

ColumnLayout {
    id: list

    property var store

    objectName: "videoAnswers"
    spacing: 0

    VideoAnswersModel {
        id: answers
        store: list.store
    }

    Repeater {
        model: answers.rows
        delegate: ColumnLayout {
            id: entry
            required property var modelData
            required property int index
            Layout.fillWidth: true
            spacing: 0
            Rectangle { visible: entry.index > 0; Layout.fillWidth: true; implicitHeight: 1; color: Theme.hairline }
            AbstractButton {
                id: opener
                objectName: "answer." + entry.modelData.id
                Layout.fillWidth: true
                padding: 14
                Accessible.name: entry.modelData.title
                Accessible.description: entry.modelData.answer
                focusPolicy: Qt.StrongFocus
                contentItem: RowLayout {
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: entry.modelData.title
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.headline
                            font.weight: Font.DemiBold
                            color: Theme.text
                        }
                        Text {
                            objectName: "answer." + entry.modelData.id + ".text"
                            Layout.fillWidth: true
                            text: entry.modelData.answer
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.subheadline
                            color: Theme.secondary
                        }
                    }
                    Symbol { name: "chevron.up.chevron.down"; size: Theme.footnote; font.weight: Font.DemiBold; color: Theme.secondary }
                }
                background: Rectangle { color: "transparent"; border.width: opener.visualFocus ? 2 : 0; border.color: Theme.accent; radius: 8 }
                onClicked: menu.popup(opener, opener.width - menu.width, opener.height)
                KMenu {
                    id: menu
                    objectName: "answerMenu." + entry.modelData.id
                    Repeater {
                        model: entry.modelData.choices
                        delegate: KMenuItem {
                            required property var modelData
                            objectName: "answerChoice." + entry.modelData.id + "." + modelData.id
                            text: (modelData.checked ? "\u2713  " : "     ") + modelData.label
                            onTriggered: answers.choose(entry.modelData.id, modelData.id)
                        }
                    }
                }
            }
        }
    }
}
