// Asks once before anything of a project is shared with an AI: what is sent, to whom. It follows the
// gate's `asking`; only "Allow" or "Not now" close it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    objectName: "consentSheet"
    closePolicy: Popup.NoAutoClose
    visible: Consent.asking

    component Row_: RowLayout {
        property string glyph
        property string text
        Layout.fillWidth: true
        spacing: 12
        Text {
            Layout.preferredWidth: 22
            Layout.alignment: Qt.AlignTop
            text: parent.glyph
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
        Text {
            Layout.fillWidth: true
            text: parent.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            opacity: 0.85
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        focus: true
        // Return never allows: it follows the connector's approval, where a second press would grant both.
        Keys.onReturnPressed: (event) => event.accepted = true
        Keys.onEnterPressed: (event) => event.accepted = true
        Keys.onEscapePressed: Consent.finish(false)
        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ColumnLayout {
                width: scroll.availableWidth - 44
                x: 22
                spacing: 16
                Text { Layout.topMargin: 30; text: "✦"; color: Theme.accent; font.pixelSize: 34 }
                Text {
                    Layout.fillWidth: true
                    text: "Share your clips with AI?"
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.title
                    font.bold: true
                }
                Text {
                    Layout.fillWidth: true
                    text: "To edit your video, Kestro sends an AI what it needs to know about your clips:"
                    wrapMode: Text.Wrap
                    color: Theme.text
                    opacity: 0.85
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Row_ { glyph: "❝"; text: "What's said in them (transcripts) and the text seen in them" }
                    Row_ { glyph: "▣"; text: "Still frames and short previews from your clips" }
                    Row_ { glyph: "▤"; text: "Your project: its name, plan, settings and edits" }
                }
                Text {
                    Layout.topMargin: 4
                    text: "Who gets it"
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Row_ { glyph: "✦"; text: "Anthropic (Claude), when you edit with Kestro in the app." }
                    Row_ { glyph: "↔"; text: "Claude or ChatGPT, when you connect them to Kestro and ask them to edit. Your own account's terms with them apply." }
                }
                Text {
                    Layout.fillWidth: true
                    text: "Your original videos stay on this computer, and nothing is shared until you ask an AI to work on a video. You can turn this off any time in Account."
                    wrapMode: Text.Wrap
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                }
                KButton {
                    objectName: "privacyButton"
                    kind: "link"
                    text: "Privacy policy"
                    onClicked: Qt.openUrlExternally(App.serverBase.replace(/\/+$/, "") + "/privacy")
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.bottomMargin: 10
            spacing: 10
            KButton {
                objectName: "consentAllow"
                Layout.fillWidth: true
                text: "Allow"
                radius: 16
                onClicked: Consent.finish(true)
            }
            KButton {
                objectName: "consentNotNow"
                Layout.alignment: Qt.AlignHCenter
                kind: "link"
                text: "Not now"
                fontSize: Theme.subheadline
                contentItem: Text {
                    text: parent.text
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                onClicked: Consent.finish(false)
            }
        }
    }
}
