// Who makes the video: Kestro right here, or the user's own Claude or ChatGPT with a request that names
// the project. The in-app choice closes the sheet, then `inApp` runs.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    property alias project: makeWith.store
    property alias remake: makeWith.remake
    property alias working: makeWith.working
    property alias link: makeWith.link
    property alias connected: makeWith.connected
    readonly property alias model: makeWith
    property string connectHint
    signal inApp()

    objectName: "makeWithSheet"
    height: Math.min(parent ? parent.height - 48 : 500, 500)
    onAboutToShow: connectHint = ""

    MakeWithSheetModel {
        id: makeWith
        onCloseRequested: sheet.close()
        onConnectRequested: (name) => sheet.connectHint =
            "Connect " + name + " from your account on the Kestro website, then come back here."
    }

    component Choice: Button {
        id: choice
        property string assistant
        property string glyph
        property color tile
        property string trailing
        readonly property bool connectedChoice: assistant === "" || makeWith.connected.indexOf(assistant) !== -1
        Layout.fillWidth: true
        padding: 14
        focusPolicy: Qt.StrongFocus
        Accessible.name: makeWith.title(assistant)
        opacity: enabled ? 1 : 0.5
        background: Rectangle {
            radius: 16
            color: Theme.card
            border.width: choice.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        contentItem: RowLayout {
            spacing: 14
            Rectangle {
                implicitWidth: 44
                implicitHeight: 44
                radius: 12
                color: choice.tile
                Text {
                    anchors.centerIn: parent
                    text: choice.glyph
                    textFormat: Text.PlainText
                    color: "black"
                    font.pixelSize: 20
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    text: makeWith.remake, makeWith.title(choice.assistant)
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: makeWith.working, makeWith.connected, makeWith.subtitle(choice.assistant)
                    textFormat: Text.PlainText
                    color: choice.connectedChoice ? Theme.secondary : Theme.orange
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    elide: Text.ElideRight
                }
            }
            Text {
                text: choice.assistant === "" ? "›" : (choice.connectedChoice ? "↗" : "∞")
                textFormat: Text.PlainText
                color: Theme.secondary
                font.pixelSize: 18
            }
        }
    }

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: if (inAppChoice.enabled) inAppChoice.clicked()
        Keys.onEnterPressed: if (inAppChoice.enabled) inAppChoice.clicked()
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 14
            RowLayout {
                Layout.fillWidth: true
                Text {
                    Layout.fillWidth: true
                    text: makeWith.remake ? "Remake with…" : "Make it with…"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 20
                    font.bold: true
                }
                KButton {
                    objectName: "makeWithCancel"
                    kind: "link"
                    text: "Cancel"
                    fontSize: Theme.body
                    onClicked: sheet.close()
                }
            }
            Text {
                Layout.fillWidth: true
                text: "Edit it right here, or with your own Claude or ChatGPT. Either way this computer renders the video."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
            Choice {
                id: inAppChoice
                objectName: "makeWithInApp"
                glyph: "✦"
                tile: Theme.gold
                enabled: !makeWith.working
                onClicked: {
                    sheet.close()
                    sheet.inApp()
                }
            }
            Choice {
                objectName: "makeWithClaude"
                assistant: "Claude"
                glyph: "✳"
                tile: Qt.rgba(0.85, 0.47, 0.34, 1)
                onClicked: makeWith.chooseAssistant(assistant)
            }
            Choice {
                objectName: "makeWithChatGPT"
                assistant: "ChatGPT"
                glyph: "◎"
                tile: "white"
                onClicked: makeWith.chooseAssistant(assistant)
            }
            Text {
                visible: sheet.connectHint !== ""
                Layout.fillWidth: true
                text: sheet.connectHint
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.orange
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
            }
            KButton {
                objectName: "makeWithCopy"
                Layout.topMargin: 2
                Layout.alignment: Qt.AlignHCenter
                kind: "link"
                fontSize: Theme.subheadline
                text: makeWith.copied ? "✓ Copied" : "Copy the request"
                onClicked: makeWith.copyRequest()
            }
            Item { Layout.fillHeight: true }
        }
    }
}
