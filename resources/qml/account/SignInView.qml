// The sign-in screen: Sign in with Apple through the browser, email and password, a new account, and
// the password-reset mail. Everything it shows and does comes from its SignInModel.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    id: root

    readonly property var model: App.makeSignIn()

    objectName: "signInView"
    color: Theme.background

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: Math.min(scroll.availableWidth - 48, 460)
            x: (scroll.availableWidth - width) / 2
            spacing: 20

            Item { Layout.preferredHeight: 40 }

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "✦"
                color: Theme.accent
                font.pixelSize: 40
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Kestro"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.largeTitle
                font.bold: true
            }
            Text {
                Layout.fillWidth: true
                text: "Sign in to keep your projects, style and connected apps together."
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
            KButton {
                objectName: "appleButton"
                Layout.fillWidth: true
                kind: "dark"
                text: " " + root.model.appleText
                Accessible.name: root.model.appleText
                onClicked: root.model.signInWithApple()
            }
            // While the browser has the sign-in: a still line (nothing turns while the person is away in the
            // browser) and a way out; the email form below stays usable.
            RowLayout {
                objectName: "browserWait"
                Layout.fillWidth: true
                visible: root.model.waitingForBrowser
                spacing: 10
                Text {
                    objectName: "browserWaitText"
                    Layout.fillWidth: true
                    text: "Finish signing in in your browser."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                }
                KButton {
                    objectName: "cancelBrowserButton"
                    kind: "link"
                    text: "Cancel"
                    Accessible.name: "Cancel the sign-in in the browser"
                    onClicked: root.model.cancelBrowser()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.15) }
                Text { text: "or"; color: Theme.secondary; font.family: Theme.fontFamily; font.pixelSize: Theme.footnote }
                Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.15) }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                KField {
                    id: emailField
                    objectName: "emailField"
                    Layout.fillWidth: true
                    placeholderText: "Email"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    text: root.model.email
                    onTextEdited: root.model.email = text
                    onAccepted: if (root.model.canSubmit) root.model.submit()
                    KeyNavigation.tab: passwordField
                }
                KField {
                    id: passwordField
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholderText: "Password"
                    echoMode: TextInput.Password
                    Accessible.name: "Password"
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                    text: root.model.password
                    onTextEdited: root.model.password = text
                    onAccepted: if (root.model.canSubmit) root.model.submit()
                    KeyNavigation.tab: primaryButton
                }
                KButton {
                    id: primaryButton
                    objectName: "primaryButton"
                    Layout.fillWidth: true
                    text: root.model.primaryText
                    enabled: root.model.canSubmit
                    onClicked: root.model.submit()
                }
            }
            CopyableError {
                objectName: "signInError"
                Layout.fillWidth: true
                visible: root.model.error.length > 0
                text: root.model.error
            }
            Text {
                objectName: "signInNote"
                Layout.fillWidth: true
                visible: root.model.note.length > 0
                text: root.model.note
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.green
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 20
                KButton {
                    objectName: "modeButton"
                    kind: "link"
                    text: root.model.switchText
                    onClicked: root.model.toggleMode()
                }
                KButton {
                    objectName: "forgotButton"
                    kind: "link"
                    text: "Forgot password?"
                    visible: !root.model.creating
                    enabled: root.model.canReset
                    onClicked: root.model.forgotPassword()
                }
            }
            Spinner {
                objectName: "signInBusy"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 28
                implicitHeight: 28
                visible: root.model.busy
            }
            Item { Layout.preferredHeight: 24 }
        }
    }
}
