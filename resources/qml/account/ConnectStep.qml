// One numbered step of an assistant's card: done (a check), current (set off in gold) or later. A tap
// on a step that is not the current one makes it current.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: step

    property int n
    property string text
    property string stepState: "later"
    default property alias trailing: extra.data

    signal selected()

    readonly property bool current: stepState === "current"

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + (current ? 20 : 0)
    radius: 12
    color: current ? Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.1) : "transparent"
    border.width: current ? 1 : 0
    border.color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.5)

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: step.current ? 10 : 0
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignTop
            width: 22; height: 22; radius: 11
            color: step.stepState === "done" ? Theme.green : step.current ? Theme.gold
                 : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.15)
            Text {
                anchors.centerIn: parent
                text: step.stepState === "done" ? "✓" : step.n
                color: step.stepState === "later" ? Theme.secondary : "black"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.bold: true
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: step.objectName + "Text"
                Layout.fillWidth: true
                text: step.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: step.stepState === "done" ? Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.6)
                     : step.current ? Theme.text : Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: step.current ? Font.DemiBold : Font.Normal
                TapHandler { enabled: !step.current; onTapped: step.selected() }
            }
            Flow {
                id: extra
                Layout.fillWidth: true
                spacing: 8
                opacity: step.current ? 1 : 0.6
            }
        }
    }
}
