// The transcript, line by line: a hint, then a row per line and a folded row per run of cut lines. While
// the video plays the list keeps the playing line in the middle.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

ListView {
    id: list

    required property var screen

    objectName: "transcriptList"
    clip: true
    spacing: 2
    leftMargin: 6; rightMargin: 6; topMargin: 8; bottomMargin: 8
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}
    model: screen.model.sections
    // Rows are reused as they scroll out and in.
    reuseItems: true

    header: Text {
        width: list.width - 12
        text: list.screen.hint
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.secondary
        leftPadding: 10; rightPadding: 10; bottomPadding: 6
    }

    delegate: Loader {
        id: entry
        required property var row
        required property int index
        width: ListView.view.width - 12
        sourceComponent: row.kind === "line" ? lineRow : cutRow
        Component {
            id: lineRow
            LineRow { line: entry.row; screen: list.screen }
        }
        Component {
            id: cutRow
            ColumnLayout {
                id: cutColumn
                spacing: 2
                readonly property bool opened: list.screen.open.indexOf(entry.row.cutId) >= 0
                Button {
                    id: fold
                    objectName: "fold " + entry.row.cutId
                    Layout.fillWidth: true
                    Layout.leftMargin: 44
                    Layout.rightMargin: 8
                    Accessible.name: entry.row.summary
                    text: entry.row.summary
                    leftPadding: 12; rightPadding: 12; topPadding: 9; bottomPadding: 9
                    contentItem: RowLayout {
                        spacing: 8
                        Symbol { name: "scissors"; size: Theme.caption; color: Theme.secondary }
                        Text {
                            Layout.fillWidth: true
                            text: entry.row.summary
                            textFormat: Text.PlainText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.footnote
                            font.weight: Font.DemiBold
                            color: Theme.secondary
                        }
                        Symbol {
                            name: "chevron.down"
                            color: Theme.secondary
                            rotation: cutColumn.opened ? 180 : 0
                            Behavior on rotation { NumberAnimation { duration: 250 } }
                        }
                    }
                    background: Rectangle { radius: 10; color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.05) }
                    onClicked: list.screen.toggleFold(entry.row.cutId)
                }
                Repeater {
                    model: cutColumn.opened ? entry.row.lines : []
                    LineRow {
                        required property var modelData
                        Layout.fillWidth: true
                        line: modelData
                        screen: list.screen
                    }
                }
            }
        }
    }

    NumberAnimation { id: follow; target: list; property: "contentY"; duration: 250; easing.type: Easing.InOutQuad }
    Connections {
        target: list.screen
        function onFollowLine(line) {
            const index = list.screen.model.sections.rowOfLine(line)
            if (index < 0) return
            const from = list.contentY
            list.positionViewAtIndex(index, ListView.Center)
            const to = list.contentY
            list.contentY = from
            follow.stop()
            follow.from = from
            follow.to = to
            follow.start()
        }
    }
}
