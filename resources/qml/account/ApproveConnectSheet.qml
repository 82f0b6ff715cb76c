// The approval of an outside assistant's request, by its code: enter the code, look it up, ask, answer.
// One model per showing (Connect.makeApproval); the sheet tells it when it closes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    property QtObject model: null
    readonly property string phase: model ? model.phase : "loading"

    signal finished()

    function present(approval) {
        model = approval
        open()
        approval.appear()
    }

    objectName: "approveSheet"
    compact: model ? model.compact : false
    // No closing while a request runs: its answer would be dropped unseen.
    closePolicy: model && model.showsCancel ? Popup.CloseOnEscape : Popup.NoAutoClose
    onClosed: {
        if (model) model.close()
        model = null
        finished()
    }
    onOpened: if (phase === "entering") codeField.forceActiveFocus()
    onPhaseChanged: if (phase === "entering") codeField.forceActiveFocus()

    // Return and Enter do nothing here: a link raises the window with this sheet in front, and presses
    // meant for another window must not look a code up or allow anything. Only a click answers.
    ColumnLayout {
        focus: true
        Keys.onReturnPressed: (event) => event.accepted = true
        Keys.onEnterPressed: (event) => event.accepted = true
        anchors.fill: parent
        anchors.margins: 24
        anchors.topMargin: 8
        spacing: 18

        Item {
            Layout.fillWidth: true
            implicitHeight: 32
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 40; height: 5; radius: 2.5
                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.25)
            }
            KButton {
                objectName: sheet.objectName + "Cancel"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                kind: "link"
                text: "Cancel"
                fontSize: Theme.body
                visible: sheet.model ? sheet.model.showsCancel : false
                onClicked: sheet.close()
            }
        }

        StatusBadge {
            Layout.alignment: Qt.AlignHCenter
            visible: sheet.phase === "asking" || sheet.phase === "done" || sheet.phase === "failed"
            size: sheet.phase === "failed" ? 40 : 46
            glyph: sheet.phase === "asking" ? "↔" : sheet.phase === "done" ? "✓" : "!"
            fill: sheet.phase === "asking" ? Theme.accent : sheet.phase === "done" ? Theme.green : Theme.orange
        }

        Text {
            objectName: sheet.objectName + "Title"
            Layout.fillWidth: true
            visible: sheet.phase === "entering" || sheet.phase === "asking"
            text: sheet.phase === "entering" ? "Enter the code" : sheet.model ? sheet.model.title : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title
            font.bold: true
        }
        Text {
            objectName: sheet.objectName + "Body"
            Layout.fillWidth: true
            visible: sheet.phase === "entering" || sheet.phase === "asking"
            text: sheet.phase === "entering" ? "The Kestro page in Claude or ChatGPT shows a 6-letter code."
                                             : sheet.model ? sheet.model.body : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
        Text {
            objectName: sheet.objectName + "Message"
            Layout.fillWidth: true
            visible: sheet.phase === "done" || sheet.phase === "failed"
            text: sheet.model ? sheet.model.message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: sheet.phase === "done" ? Theme.headline : Theme.subheadline
            font.weight: sheet.phase === "done" ? Font.DemiBold : Font.Normal
        }

        TextField {
            id: codeField
            objectName: sheet.objectName + "Field"
            Accessible.name: "Code"
            Layout.fillWidth: true
            visible: sheet.phase === "entering"
            text: sheet.model ? sheet.model.code : ""
            onTextEdited: if (sheet.model) sheet.model.code = text
            placeholderText: "ABC-123"
            placeholderTextColor: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            inputMethodHints: Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
            font.family: "monospace"
            font.pixelSize: 30
            font.bold: true
            font.capitalization: Font.AllUppercase
            color: Theme.text
            padding: 14
            background: Rectangle {
                radius: Theme.radius
                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
                border.width: codeField.activeFocus ? 2 : 0
                border.color: Theme.accent
            }
        }

        BusyIndicator {
            objectName: sheet.objectName + "Spinner"
            Accessible.name: "Loading"
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 40
            visible: sheet.phase === "loading"
            running: visible
        }

        KButton {
            id: primary
            objectName: sheet.objectName + "Primary"
            Layout.fillWidth: true
            visible: sheet.phase !== "loading"
            text: sheet.phase === "entering" ? "Continue" : sheet.phase === "asking" ? "Allow"
                : sheet.phase === "done" ? "Done" : "Close"
            enabled: sheet.phase !== "entering" || (sheet.model && sheet.model.canContinue)
            onClicked: {
                if (!enabled || !visible || !sheet.model) return
                if (sheet.phase === "entering") sheet.model.continueLookup()
                else if (sheet.phase === "asking") sheet.model.allow()
                else sheet.close()
            }
        }
        KButton {
            objectName: sheet.objectName + "Decline"
            Layout.alignment: Qt.AlignHCenter
            visible: sheet.phase === "asking"
            kind: "link"
            text: "Don't allow"
            fontSize: Theme.subheadline
            contentItem: Text {
                text: parent.text
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignHCenter
            }
            onClicked: sheet.model.decline()
        }
        Item { Layout.fillHeight: true }
    }
}
