// One assistant's card: five steps from copying the link to the first message, or, once the server
// has seen the assistant use the connector, the connected note.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

StatusCard {
    id: card

    property QtObject model
    signal codeRequested()

    title: model.name
    statusKind: model.statusKind
    statusText: model.statusText

    Text {
        Layout.fillWidth: true
        visible: card.model.connected
        text: card.model.connectedNote
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: !card.model.connected
        spacing: 12

        Repeater {
            model: card.model.steps
            ConnectStep {
                id: row
                required property var modelData
                required property int index
                objectName: card.objectName + "Step" + modelData.n
                n: modelData.n
                text: modelData.text
                stepState: modelData.state
                onSelected: card.model.select(index)

                CopyButton {
                    objectName: row.n === 1 || row.n === 3 ? card.objectName + "CopyLink" + row.n : ""
                    visible: row.n === 1 || row.n === 3
                    label: "Copy link"
                    hasValue: card.model.link.length > 0
                    copy: function() { return card.model.copyLink(row.n) }
                }
                StepButton {
                    objectName: row.n === 2 ? card.objectName + "Open" : ""
                    visible: row.n === 2
                    text: "Open " + card.model.name
                    onClicked: card.model.openSettings()
                }
                StepButton {
                    objectName: row.n === 3 ? card.objectName + "Added" : ""
                    visible: row.n === 3
                    text: "I've added it"
                    onClicked: card.model.addedIt()
                }
                StepButton {
                    objectName: row.n === 4 ? card.objectName + "SignedIn" : ""
                    visible: row.n === 4
                    text: "I've signed in"
                    onClicked: card.model.signedIn()
                }
                StepButton {
                    objectName: row.n === 4 ? card.objectName + "UseCode" : ""
                    visible: row.n === 4
                    text: "Use a code"
                    tint: Theme.secondary
                    onClicked: card.codeRequested()
                }
                CopyButton {
                    objectName: row.n === 5 ? card.objectName + "CopyMessage" : ""
                    visible: row.n === 5
                    label: "Copy message"
                    copy: function() { return card.model.copyMessage() }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            visible: text.length > 0
            text: card.model.waitingNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
        }
        Text {
            objectName: card.objectName + "LinkNote"
            Layout.fillWidth: true
            visible: text.length > 0
            text: card.model.linkNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.orange
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
        }
        KButton {
            objectName: card.objectName + "StartOver"
            visible: card.model.showsStartOver
            kind: "link"
            text: "Start over"
            contentItem: Text {
                text: parent.text
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
            }
            onClicked: card.model.startOver()
        }
    }
}
