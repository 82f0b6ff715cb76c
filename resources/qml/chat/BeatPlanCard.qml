// The AI's beat plan of a new video, read live from the project's settings: switch beats and throughout
// items off or on, tap one to change it in the editor, approve the plan.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    id: card

    property var session

    objectName: "beatPlanCard"
    implicitHeight: (plan.hasPlan ? content.implicitHeight : loading.implicitHeight) + 28
    radius: 18
    color: Theme.card

    BeatPlanCardModel {
        id: plan
        session: card.session
    }

    function openEditor(id) {
        if (plan.working) return
        const e = plan.editor(id)
        editor.kind = e.kind
        editor.entryId = id
        editor.title = e.title
        editor.labels = e.labels
        editor.values = e.values
        editor.note = e.note
        editor.open()
    }

    RowLayout {
        id: loading
        visible: !plan.hasPlan
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 8
        Spinner { implicitWidth: 13; implicitHeight: 13 }
        Text {
            Layout.fillWidth: true
            text: "Getting the plan\u2026"
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            color: Theme.secondary
        }
    }

    ColumnLayout {
        id: content
        visible: plan.hasPlan
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "The plan"
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            Symbol {
                name: plan.approved ? "checkmark.circle.fill" : "hand.raised"
                size: Theme.caption
                color: plan.approved ? Theme.accent : Theme.secondary
            }
            Text {
                objectName: "planStatus"
                text: plan.approved ? "Approved" : "Waiting for you"
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                color: plan.approved ? Theme.accent : Theme.secondary
            }
        }
        Text {
            objectName: "planCounts"
            Layout.fillWidth: true
            Layout.topMargin: 2
            Layout.bottomMargin: 8
            text: plan.countsLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
        PlanHeading { visible: plan.devices.length > 0; text: "Throughout the video"; Layout.topMargin: 4 }
        Repeater {
            model: plan.devices
            delegate: PlanEntryRow {
                required property var modelData
                Layout.fillWidth: true
                objectName: "device." + modelData.id
                entry: modelData
                device: true
                working: plan.working
                onToggled: (on) => plan.setDeviceOn(modelData.id, on)
                onTapped: card.openEditor(modelData.id)
            }
        }
        PlanHeading { visible: plan.devices.length > 0; text: "Beats"; Layout.topMargin: 10 }
        Repeater {
            model: plan.rows
            delegate: PlanEntryRow {
                required property var modelData
                Layout.fillWidth: true
                objectName: "row." + modelData.id
                entry: modelData
                working: plan.working
                onToggled: (on) => plan.setRowOn(modelData.id, on)
                onTapped: card.openEditor(modelData.id)
            }
        }
        Text {
            objectName: "approvedNote"
            visible: plan.approved
            Layout.fillWidth: true
            Layout.topMargin: 10
            text: plan.approvedNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
        CardActionButton {
            objectName: "approveButton"
            visible: !plan.approved
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: "Approve"
            enabled: !plan.working
            onClicked: plan.approve()
        }
        Text {
            visible: !plan.approved
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: "Switch a row off to leave it out. Tap a row to change its idea or add a note."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
    }

    BeatEditor {
        id: editor
        property string kind
        property string entryId
        onSaved: (values, note) => plan.save(kind, entryId, values, note)
    }
}
