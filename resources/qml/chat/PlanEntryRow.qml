// One beat or throughout item of the beat plan card: a hairline, the entry's content (a tap opens its
// editor unless the AI is working) and its switch.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../home"

ColumnLayout {
    id: row

    property var entry: ({})
    property bool device: false
    property bool working: false
    signal toggled(bool on)
    signal tapped()

    spacing: 0
    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.hairline }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        spacing: 10
        Item {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            implicitHeight: body.implicitHeight
        ColumnLayout {
            id: body
            width: parent.width
            spacing: 4
            RowLayout {
                visible: !row.device
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.alignment: Qt.AlignTop
                    text: row.entry.time || ""
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    color: Theme.secondary
                }
                Text {
                    objectName: row.objectName + ".line"
                    Layout.fillWidth: true
                    text: row.entry.line || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.strikeout: row.entry.off === true
                    color: row.entry.off ? Theme.secondary : Theme.text
                }
            }
            Text {
                visible: row.device
                objectName: row.objectName + ".what"
                Layout.fillWidth: true
                text: row.entry.what || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.strikeout: row.entry.off === true
                color: row.entry.off ? Theme.secondary : Theme.text
            }
            ColumnLayout {
                visible: !row.device
                Layout.fillWidth: true
                spacing: 2
                opacity: row.entry.off ? 0.5 : 1
                PlanChip { symbol: "rectangle.on.rectangle"; text: row.entry.graphic || ""; placeholder: !row.entry.graphicSet }
                PlanChip { symbol: "captions.bubble"; text: row.entry.captions || ""; visible: row.entry.captionsSet === true }
                PlanChip { symbol: "speaker.wave.2"; text: row.entry.sound || ""; placeholder: !row.entry.soundSet }
            }
            PlanChip {
                visible: (row.entry.note || "") !== ""
                symbol: "note.text"
                text: row.entry.note || ""
                color: Theme.accent
                italic: true
            }
        }
        // The whole content area opens the editor.
        MouseArea {
            objectName: row.objectName + ".tap"
            anchors.fill: parent
            enabled: !row.working
            onClicked: row.tapped()
        }
        }
        KSwitch {
            id: toggle
            objectName: row.objectName + ".switch"
            Layout.alignment: Qt.AlignTop
            text: "Use this"
            checked: row.entry.off !== true
            enabled: !row.working
            onToggled: row.toggled(checked)
        }
    }
}
