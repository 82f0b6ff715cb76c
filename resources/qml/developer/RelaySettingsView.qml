// The developer's connections: the connector server and its device token with the link's state and
// Reconnect, the model relay and its token, and the relay test that times one streamed answer. Nothing is
// stored while typing; Done, Reconnect and Test relay store the fields as typed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    readonly property var model: App.makeRelaySettings()

    objectName: "relaySettings"
    onOpened: connectorField.forceActiveFocus()

    // Return stores the fields and closes, as Done does.
    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: { sheet.model.save(); sheet.close() }
        Keys.onEnterPressed: { sheet.model.save(); sheet.close() }
        Flickable {
            anchors.fill: parent
            contentHeight: column.implicitHeight + 32
            clip: true
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: column
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 16
                RowLayout {
                    Layout.fillWidth: true
                    Item { implicitWidth: 50 }
                    Text {
                        Layout.fillWidth: true
                        text: "Connections"
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.headline
                        font.weight: Font.DemiBold
                    }
                    KButton {
                        objectName: "relayDone"
                        kind: "link"
                        text: "Done"
                        fontSize: Theme.body
                        onClicked: { sheet.model.save(); sheet.close() }
                    }
                }
                DevSection {
                    header: "Claude connector"
                    footer: "Run connector/dev.sh on the computer. Claude (in the Claude app) edits through it on your own subscription."
                    KField {
                        id: connectorField
                        objectName: "connectorURLField"
                        Layout.fillWidth: true
                        placeholderText: "Connector URL"
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                        text: sheet.model.connectorURL
                        onTextEdited: sheet.model.connectorURL = text
                    }
                    KField {
                        objectName: "phoneTokenField"
                        Layout.fillWidth: true
                        placeholderText: "Phone token"
                        echoMode: TextInput.Password
                        text: sheet.model.phoneToken
                        onTextEdited: sheet.model.phoneToken = text
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text { text: "Status"; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.body }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "linkStatus"
                            text: sheet.model.statusText
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Status " + text
                        }
                    }
                    KButton {
                        objectName: "reconnectButton"
                        kind: "link"
                        text: "Reconnect"
                        fontSize: Theme.body
                        onClicked: sheet.model.reconnect()
                    }
                }
                DevSection {
                    header: "API relay (fallback)"
                    footer: "Run relay/dev.sh on the computer. It prints the URL and token. The Anthropic key stays in Doppler on the computer."
                    KField {
                        objectName: "relayURLField"
                        Layout.fillWidth: true
                        placeholderText: "Relay URL"
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                        text: sheet.model.url
                        onTextEdited: sheet.model.url = text
                    }
                    KField {
                        objectName: "relayTokenField"
                        Layout.fillWidth: true
                        placeholderText: "Relay token"
                        echoMode: TextInput.Password
                        text: sheet.model.token
                        onTextEdited: sheet.model.token = text
                    }
                }
                DevSection {
                    KButton {
                        objectName: "testRelayButton"
                        kind: "link"
                        text: "Test relay"
                        fontSize: Theme.body
                        onClicked: sheet.model.testRelay()
                    }
                    TextEdit {
                        objectName: "relayStatus"
                        visible: text !== ""
                        Layout.fillWidth: true
                        text: sheet.model.status
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    TextEdit {
                        objectName: "relayReply"
                        visible: text !== ""
                        Layout.fillWidth: true
                        text: sheet.model.reply
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }
}
