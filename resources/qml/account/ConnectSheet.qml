// Connecting the user's own Claude or ChatGPT: whether this computer reaches the server, the two
// assistants' steps, a code from either, and whether the in-app assistant is ready.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    objectName: "connectSheet"

    function enterCode() { approve.present(Connect.makeApproval("", true)) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Item {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 14
            Layout.bottomMargin: 8
            implicitHeight: 36
            Text {
                anchors.centerIn: parent
                text: "Connect Kestro"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.bold: true
            }
            KButton {
                id: done
                objectName: "connectDone"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                kind: "link"
                text: "Done"
                fontSize: Theme.body
                contentItem: Text {
                    text: parent.text
                    color: Theme.gold
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    font.weight: Font.DemiBold
                }
                onClicked: sheet.close()
            }
        }
        ScrollView {
            id: scroll
            objectName: "connectScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded
            ColumnLayout {
                width: scroll.availableWidth - 32
                x: 16
                spacing: 14

                Text {
                    Layout.fillWidth: true
                    text: Connect.intro
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                }
                StatusCard {
                    objectName: "deviceCard"
                    title: Connect.deviceTitle
                    statusKind: Connect.deviceStatusKind
                    statusText: Connect.deviceStatusText
                    Text {
                        objectName: "deviceBody"
                        Layout.fillWidth: true
                        visible: Connect.deviceBody.length > 0
                        text: Connect.deviceBody
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                    }
                    KButton {
                        objectName: "tryAgain"
                        visible: Connect.deviceBody.length > 0
                        kind: "link"
                        text: "Try again"
                        contentItem: Text {
                            text: parent.text
                            color: Theme.gold
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.subheadline
                            font.weight: Font.DemiBold
                        }
                        onClicked: Connect.tryAgain()
                    }
                }
                AppConnectCard {
                    objectName: "claudeCard"
                    model: Connect.claude
                    onCodeRequested: cardApprove.presentFor(Connect.claude)
                }
                AppConnectCard {
                    objectName: "chatGPTCard"
                    model: Connect.chatGPT
                    onCodeRequested: cardApprove.presentFor(Connect.chatGPT)
                }
                Button {
                    objectName: "enterCodeButton"
                    Accessible.name: "Enter a code from Claude or ChatGPT"
                    Layout.fillWidth: true
                    topPadding: 13
                    bottomPadding: 13
                    onClicked: sheet.enterCode()
                    contentItem: Text {
                        text: "#  Enter a code from Claude or ChatGPT"
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.DemiBold
                    }
                    background: Rectangle {
                        radius: Theme.radius
                        color: Theme.card
                        border.width: parent.visualFocus ? 2 : 0
                        border.color: Theme.accent
                    }
                }
                StatusCard {
                    objectName: "agentCard"
                    title: "Kestro's own Claude"
                    statusKind: Connect.agentReady ? "done" : "idle"
                    statusText: Connect.agentReady ? "Ready" : "Not set up"
                    Text {
                        Layout.fillWidth: true
                        text: "Works in the app without connecting anything: chat, or just add media and tap Make my video."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                    }
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 16
                    text: "The link is the same for everyone. Only people who sign in to your Kestro account can use your videos."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                }
            }
        }
    }

    ApproveConnectSheet { id: approve; objectName: "codeSheet" }
    ApproveConnectSheet {
        id: cardApprove
        objectName: "cardCodeSheet"
        property QtObject card: null
        function presentFor(model) { card = model; present(Connect.makeApproval("", true)) }
        onFinished: { if (card) card.codeSheetClosed(); card = null }
    }
}
