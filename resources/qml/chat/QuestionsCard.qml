// The chat's answer form for the quick questions: one row of chips per asked question, and "Continue",
// which stores the picks, marks the item answered and sends their summary.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    id: card

    property var session
    property string itemId
    property var ids: []
    property bool answered: false

    objectName: "questionsCard"
    implicitHeight: column.implicitHeight + 28
    radius: 18
    color: Theme.card

    QuestionsCardModel {
        id: questions
        session: card.session
        itemId: card.itemId
        ids: card.ids
        answered: card.answered
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 14
        Text {
            text: "A few quick questions"
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Repeater {
            model: questions.questions
            delegate: ColumnLayout {
                id: question
                required property var modelData
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: question.modelData.title
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    color: Theme.secondary
                }
                WrapLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: question.modelData.choices
                        delegate: AbstractButton {
                            id: chip
                            required property var modelData
                            objectName: "choice." + question.modelData.id + "." + modelData.id
                            text: modelData.label
                            Accessible.name: modelData.label
                            Accessible.checked: modelData.selected
                            enabled: !questions.isDone
                            focusPolicy: Qt.StrongFocus
                            leftPadding: 14
                            rightPadding: 14
                            topPadding: 8
                            bottomPadding: 8
                            contentItem: Text {
                                text: chip.text
                                textFormat: Text.PlainText
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.subheadline
                                font.weight: chip.modelData.selected ? Font.DemiBold : Font.Normal
                                color: chip.modelData.selected ? "black" : Theme.text
                            }
                            background: Rectangle {
                                radius: height / 2
                                color: chip.modelData.selected ? Theme.gold
                                                               : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.1)
                                border.width: chip.visualFocus ? 2 : 0
                                border.color: Theme.accent
                            }
                            onClicked: questions.pick(question.modelData.id, modelData.id)
                        }
                    }
                }
            }
        }
        CardActionButton {
            objectName: "questionsContinue"
            Layout.fillWidth: true
            visible: !questions.isDone
            text: "Continue"
            enabled: questions.continueEnabled
            onClicked: questions.submit()
        }
    }
}
