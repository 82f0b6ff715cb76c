// "How it was made": the video's kept chat notes and its history steps on one timeline, opened on the
// step a history row was tapped for, scrolled to the note behind it (or to the step) with both marked.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet
    required property var made

    objectName: "howItWasMade"
    width: parent ? Math.min(parent.width - 32, 860) : 860
    height: parent ? Math.min(parent.height - 48, 760) : 760

    // The rows as last read; a new history keeps the place the reader scrolled to.
    property var rows: made.entries
    Connections {
        target: sheet.made
        function onChanged() {
            const y = timeline.contentY
            sheet.rows = sheet.made.entries
            timeline.forceLayout()
            timeline.contentY = Math.min(y, Math.max(timeline.originY,
                                                     timeline.originY + timeline.contentHeight - timeline.height))
        }
    }
    // Scrolled to the focus once, when first shown; never again.
    onOpened: {
        timeline.forceLayout()
        const index = made.targetIndex()
        if (index >= 0) timeline.positionViewAtIndex(index, ListView.Beginning)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Text {
                text: "How it was made"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
            KButton {
                objectName: "howItWasMadeDone"
                kind: "link"
                text: "Done"
                fontSize: Theme.body
                onClicked: sheet.close()
            }
        }
        Text {
            objectName: "howItWasMadeNotice"
            visible: text !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            text: { sheet.rows; return sheet.made.notice }
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
        ListView {
            id: timeline
            objectName: "timeline"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 14
            topMargin: 16
            bottomMargin: 16
            model: sheet.rows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: Column {
                id: entry
                required property var modelData
                readonly property bool isNote: modelData.kind === "note"
                objectName: "entry." + modelData.id
                x: 16
                width: timeline.width - 32

                // A note: the user's on the trailing side on gold, the assistant's on the leading side.
                Column {
                    visible: entry.isNote
                    width: parent.width
                    spacing: 4
                    Text {
                        anchors.right: entry.modelData.fromYou ? parent.right : undefined
                        text: entry.isNote ? entry.modelData.header : ""
                        textFormat: Text.PlainText
                        color: Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        font.weight: Font.DemiBold
                    }
                    Rectangle {
                        objectName: "bubble." + entry.modelData.id
                        anchors.right: entry.modelData.fromYou ? parent.right : undefined
                        readonly property bool outlined: !!entry.modelData.outlined
                        width: Math.min(bubbleText.implicitWidth, parent.width * 0.8 - 28) + 28
                        height: bubbleText.implicitHeight + 20
                        radius: 16
                        color: entry.modelData.fromYou ? Theme.gold
                             : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.10)
                        border.width: outlined ? 2 : 0
                        border.color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.8)
                        TextEdit {
                            id: bubbleText
                            x: 14
                            y: 10
                            width: Math.min(implicitWidth, entry.width * 0.8 - 28)
                            text: entry.isNote ? entry.modelData.text : ""
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            color: entry.modelData.fromYou ? "black" : Theme.text
                            selectionColor: Theme.accent
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.subheadline
                        }
                    }
                }

                // A step: tinted when it is the one the sheet was opened for.
                Rectangle {
                    objectName: "step." + entry.modelData.id
                    visible: !entry.isNote
                    readonly property bool tinted: !!entry.modelData.focused
                    width: parent.width
                    height: stepRow.implicitHeight + 16
                    radius: 10
                    color: tinted ? Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08) : "transparent"
                    RowLayout {
                        id: stepRow
                        x: 8
                        y: 8
                        width: parent.width - 16
                        spacing: 8
                        StepMark {
                            Layout.alignment: Qt.AlignTop
                            by: entry.isNote ? "" : entry.modelData.by
                            size: 20
                            glyphSize: 10
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                text: entry.modelData.header
                                textFormat: Text.PlainText
                                color: Theme.secondary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.caption
                                font.weight: Font.DemiBold
                            }
                            TextEdit {
                                Layout.fillWidth: true
                                text: entry.modelData.text
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b,
                                               entry.modelData.focused ? 1 : 0.8)
                                selectionColor: Theme.accent
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.footnote
                            }
                            Text {
                                visible: !entry.isNote && entry.modelData.why !== ""
                                Layout.fillWidth: true
                                text: "\u201C" + entry.modelData.why + "\u201D"
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.6)
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.caption
                                font.italic: true
                            }
                            StepChecks { model: entry.isNote ? [] : entry.modelData.checks }
                        }
                    }
                }
            }
        }
    }
}
