// The account sheet: who is signed in (sign out, delete the account), sharing with AI, keeping chats,
// the local connection, appearance and original sources, and the intro.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    objectName: "accountSheet"

    signal connectRequested()

    // Return closes the sheet as Done does, unless a focused control takes it.
    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()

        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 18
                Layout.rightMargin: 18
                Layout.topMargin: 20
                Layout.bottomMargin: 12
                Text {
                    text: "Account"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 20
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
                KButton { objectName: "accountDone"; kind: "link"; text: "Done"; fontSize: Theme.body; onClicked: sheet.close() }
            }
            ScrollView {
                id: scroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                ColumnLayout {
                    width: scroll.availableWidth - 36
                    x: 18
                    spacing: 14

                    // Who is signed in.
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: accountColumn.implicitHeight + 28
                        radius: Theme.radiusLarge
                        color: Theme.card
                        ColumnLayout {
                            id: accountColumn
                            anchors.fill: parent
                            anchors.margins: 14
                            spacing: 10
                            RowLayout {
                                spacing: 12
                                Rectangle {
                                    width: 44; height: 44; radius: 22
                                    color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.2)
                                    Text { anchors.centerIn: parent; text: "◉"; color: Theme.accent; font.pixelSize: 20 }
                                }
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    Text {
                                        objectName: "accountName"
                                        Layout.fillWidth: true
                                        text: AccountSettings.nameLine
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.subheadline
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        objectName: "accountEmail"
                                        Layout.fillWidth: true
                                        visible: AccountSettings.email.length > 0
                                        text: AccountSettings.email
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.secondary
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.caption
                                    }
                                }
                                KButton { objectName: "signOutButton"; kind: "link"; text: "Sign out"; onClicked: signOutDialog.open() }
                            }
                            KButton {
                                objectName: "deleteAccountButton"
                                kind: "link"
                                text: AccountSettings.deleting ? "Deleting…" : "Delete account"
                                enabled: !AccountSettings.deleting
                                contentItem: Text {
                                    text: parent.text
                                    color: Theme.red
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.footnote
                                    font.weight: Font.DemiBold
                                }
                                onClicked: deleteDialog.open()
                            }
                        }
                    }

                    // Whether Claude and ChatGPT can reach this computer; opens the connector set-up.
                    Button {
                        id: connectionCard
                        objectName: "connectionStatus"
                        Accessible.name: Connect.summaryTitle + ". " + Connect.summaryNote
                        Layout.fillWidth: true
                        padding: 12
                        onClicked: sheet.connectRequested()
                        readonly property color dot: Connect.summaryColour === "green" ? Theme.green
                                                   : Connect.summaryColour === "orange" ? Theme.orange
                                                   : Connect.summaryColour === "red" ? Theme.red : Theme.grey
                        background: Rectangle {
                            radius: Theme.radius
                            color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, connectionCard.down ? 0.1 : 0.06)
                            border.width: connectionCard.visualFocus ? 2 : 0
                            border.color: Theme.accent
                        }
                        contentItem: RowLayout {
                            spacing: 12
                            Rectangle {
                                width: 16; height: 16; radius: 8
                                color: "transparent"
                                border.width: 3
                                border.color: Qt.rgba(connectionCard.dot.r, connectionCard.dot.g, connectionCard.dot.b, 0.35)
                                Rectangle { anchors.centerIn: parent; width: 10; height: 10; radius: 5; color: connectionCard.dot }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    objectName: "connectionTitle"
                                    Layout.fillWidth: true
                                    text: Connect.summaryTitle
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.subheadline
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: Connect.summaryNote
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    color: Theme.secondary
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.caption
                                }
                            }
                            Text { text: "›"; color: Theme.secondary; font.pixelSize: Theme.headline; font.weight: Font.DemiBold }
                        }
                    }

                    SettingCard {
                        title: "Sharing with AI"
                        note: AccountSettings.aiSharingNote
                        KButton {
                            objectName: "turnOffSharing"
                            visible: AccountSettings.aiSharing
                            kind: "link"
                            text: "Turn off"
                            onClicked: AccountSettings.turnOffSharing()
                        }
                    }
                    SettingCard {
                        title: "Keep chats with each video"
                        note: "What you ask Claude, ChatGPT or Kestro about a video, and their answers, saved with its history"
                        KSwitch {
                            objectName: "keepChatsSwitch"
                            text: "Keep chats with each video"
                            checked: AccountSettings.keepChats
                            onToggled: AccountSettings.keepChats = checked
                        }
                    }
                    // The local connection: its switch starts and stops the endpoint; while on, its state, the
                    // command and key to copy, and a new key.
                    Rectangle {
                        objectName: "localConnectionCard"
                        Layout.fillWidth: true
                        implicitHeight: localColumn.implicitHeight + 24
                        radius: Theme.radius
                        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
                        ColumnLayout {
                            id: localColumn
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 10
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 10
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 1
                                    Text {
                                        Layout.fillWidth: true
                                        text: "Let Claude on this computer control Kestro"
                                        wrapMode: Text.Wrap
                                        color: Theme.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.subheadline
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: "A private connection only this computer can use, with a key. Your projects are in Videos › Kestrune."
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        color: Theme.secondary
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.caption
                                    }
                                }
                                KSwitch {
                                    objectName: "localConnectionSwitch"
                                    text: "Let Claude on this computer control Kestro"
                                    checked: AccountSettings.localConnection
                                    onToggled: AccountSettings.localConnection = checked
                                }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                visible: AccountSettings.localConnection
                                spacing: 6
                                Rectangle {
                                    objectName: "localConnectionDot"
                                    width: 7; height: 7; radius: 3.5
                                    color: AccountSettings.localRunning ? Theme.green : Theme.orange
                                    Accessible.role: Accessible.Indicator
                                    Accessible.name: AccountSettings.localRunning ? "Running" : "Not running"
                                }
                                Text {
                                    objectName: "localConnectionStatus"
                                    Layout.fillWidth: true
                                    text: AccountSettings.localStatus
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    color: Theme.secondary
                                    font.family: "monospace"
                                    font.pixelSize: Theme.caption
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: text
                                }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                visible: AccountSettings.localConnection
                                spacing: 8
                                Repeater {
                                    model: [["localCopyCommand", "Copy for Claude Code"], ["localCopyKey", "Copy key"]]
                                    Button {
                                        id: copyButton
                                        required property var modelData
                                        readonly property bool done: AccountSettings.copied === modelData[1]
                                        objectName: modelData[0]
                                        // While another program holds the port the key is not handed out.
                                        enabled: !AccountSettings.localPortTaken
                                        text: done ? "Copied" : modelData[1]
                                        Accessible.name: text
                                        focusPolicy: Qt.StrongFocus
                                        leftPadding: 10; rightPadding: 10; topPadding: 6; bottomPadding: 6
                                        onClicked: modelData[0] === "localCopyCommand" ? AccountSettings.copyCommand()
                                                                                       : AccountSettings.copyKey()
                                        contentItem: Text {
                                            text: (copyButton.done ? "✓ " : "⧉ ") + copyButton.text
                                            color: Theme.text
                                            opacity: copyButton.enabled ? 1 : 0.45
                                            font.family: Theme.fontFamily
                                            font.pixelSize: Theme.caption
                                            font.weight: Font.DemiBold
                                        }
                                        background: Rectangle {
                                            radius: height / 2
                                            color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
                                            border.width: copyButton.visualFocus ? 2 : 0
                                            border.color: Theme.accent
                                        }
                                    }
                                }
                                Item { Layout.fillWidth: true }
                                KButton {
                                    objectName: "localNewKey"
                                    kind: "link"
                                    text: "New key"
                                    fontSize: Theme.caption
                                    onClicked: AccountSettings.newKey()
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: AccountSettings.localConnection
                                text: "Paste the Claude Code command into a terminal on this computer. For other apps: the address above, with the header Authorization: Bearer <key>."
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.secondary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.caption
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: appearanceColumn.implicitHeight + 24
                        radius: Theme.radius
                        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
                        ColumnLayout {
                            id: appearanceColumn
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 10
                            Text {
                                text: "Appearance"
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.subheadline
                                font.weight: Font.DemiBold
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                Repeater {
                                    model: [["system", "System"], ["light", "Light"], ["dark", "Dark"]]
                                    Button {
                                        required property var modelData
                                        objectName: "appearance-" + modelData[0]
                                        Accessible.name: modelData[1]
                                        Layout.fillWidth: true
                                        implicitHeight: 32
                                        onClicked: Theme.appearance = modelData[0]
                                        contentItem: Text {
                                            text: parent.modelData[1]
                                            horizontalAlignment: Text.AlignHCenter
                                            verticalAlignment: Text.AlignVCenter
                                            font.family: Theme.fontFamily
                                            font.pixelSize: Theme.footnote
                                            font.weight: Font.DemiBold
                                            color: Theme.appearance === parent.modelData[0] ? Theme.inverse : Theme.text
                                        }
                                        background: Rectangle {
                                            radius: 8
                                            color: Theme.appearance === parent.modelData[0] ? Theme.text : Theme.card
                                        }
                                    }
                                }
                            }
                        }
                    }
                    SettingCard {
                        title: "Show original sources"
                        note: "Caption styles are shown by the app they came from, and by that app's own categories."
                        KSwitch {
                            objectName: "originalSourcesSwitch"
                            text: "Show original sources"
                            checked: AccountSettings.showCaptionSources
                            onToggled: AccountSettings.showCaptionSources = checked
                        }
                    }
                    RowLayout {
                        spacing: 18
                        Layout.leftMargin: 4
                        KButton {
                            objectName: "watchIntro"
                            kind: "link"
                            text: "Watch the intro"
                            onClicked: { sheet.close(); AccountSettings.watchIntro() }
                        }
                    }
                    Item { Layout.preferredHeight: 30 }
                }
            }
        }
    }

    Dialog {
        id: signOutDialog
        objectName: "signOutDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Theme.scrim }
        leftPadding: 20
        rightPadding: 20
        width: Math.min(parent ? parent.width - 32 : 420, 420)
        title: "Sign out of Kestro?"
        background: Rectangle { color: Theme.card; radius: Theme.radiusLarge }
        focus: true
        // Return signs out, as the dialog's main button does.
        contentItem: FocusScope {
            focus: true
            implicitWidth: signOutText.implicitWidth
            implicitHeight: signOutText.implicitHeight
            Keys.onReturnPressed: confirmSignOut.clicked()
            Keys.onEnterPressed: confirmSignOut.clicked()
            Text {
                id: signOutText
                width: parent.width
                text: AccountSettings.signOutMessage
                wrapMode: Text.Wrap
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        header: Text {
            text: signOutDialog.title; padding: 20; color: Theme.text; font.pixelSize: Theme.headline; font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            KButton { kind: "card"; text: "Cancel"; Layout.bottomMargin: 16; onClicked: signOutDialog.close() }
            KButton {
                id: confirmSignOut
                objectName: "confirmSignOut"
                kind: "dark"
                text: "Sign out"
                Layout.rightMargin: 20
                Layout.bottomMargin: 16
                onClicked: { signOutDialog.close(); sheet.close(); AccountSettings.signOut() }
            }
        }
    }
    Dialog {
        id: deleteDialog
        objectName: "deleteAccountDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Theme.scrim }
        leftPadding: 20
        rightPadding: 20
        width: Math.min(parent ? parent.width - 32 : 440, 440)
        title: "Delete your Kestro account?"
        background: Rectangle { color: Theme.card; radius: Theme.radiusLarge }
        focus: true
        // Return keeps the account, as Cancel does: nothing this lasting goes on a key press.
        contentItem: FocusScope {
            focus: true
            implicitWidth: deleteText.implicitWidth
            implicitHeight: deleteText.implicitHeight
            Keys.onReturnPressed: deleteDialog.close()
            Keys.onEnterPressed: deleteDialog.close()
            Text {
                id: deleteText
                width: parent.width
                text: AccountSettings.deleteMessage
                wrapMode: Text.Wrap
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        header: Text {
            text: deleteDialog.title; padding: 20; color: Theme.text; font.pixelSize: Theme.headline; font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            KButton { kind: "card"; text: "Cancel"; Layout.bottomMargin: 16; onClicked: deleteDialog.close() }
            KButton {
                objectName: "confirmDeleteAccount"
                kind: "dark"
                text: "Delete account"
                Layout.rightMargin: 20
                Layout.bottomMargin: 16
                onClicked: { deleteDialog.close(); AccountSettings.deleteAccount() }
            }
        }
    }
    Dialog {
        objectName: "accountProblem"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Rectangle { color: Theme.scrim }
        leftPadding: 20
        rightPadding: 20
        visible: AccountSettings.problem.length > 0
        title: "Account"
        width: Math.min(parent ? parent.width - 32 : 420, 420)
        background: Rectangle { color: Theme.card; radius: Theme.radiusLarge }
        contentItem: Text { text: AccountSettings.problem; textFormat: Text.PlainText; wrapMode: Text.Wrap; color: Theme.text }
        standardButtons: Dialog.Ok
        onClosed: AccountSettings.problem = ""
    }
}
