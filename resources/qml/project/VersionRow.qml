// The card of one rendered version: its still that plays it (and drags out as the movie), its title,
// length and age, quality, "Without graphics", the summary, the chat and save buttons, and the history
// strip that opens the steps that made it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: row
    required property var screen
    required property var version
    property bool showHistory: false
    signal historyToggled()
    readonly property string saveState: { screen.versions; return screen.saveState(version.file) }

    objectName: "version." + version.number
    implicitHeight: column.implicitHeight + 20
    radius: 16
    color: Theme.card

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 0

        RowLayout {
            width: parent.width
            spacing: 12

            Button {
                id: thumb
                objectName: "playVersion." + row.version.number
                Accessible.name: "Play version " + row.version.number
                implicitWidth: 64
                implicitHeight: 112
                padding: 0
                focusPolicy: Qt.StrongFocus
                // Without its movie the still neither plays nor drags.
                enabled: row.version.path !== ""
                onClicked: row.screen.playing = row.version.url
                background: Rectangle {
                    radius: 10
                    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
                    border.width: thumb.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
                contentItem: Item {
                    clip: true
                    MediaThumb {
                        anchors.fill: parent
                        radius: 10
                        visible: row.version.path !== ""
                        url: row.version.url
                        at: 1.0
                    }
                    Text {
                        anchors.centerIn: parent
                        text: "\u25B6"
                        color: Qt.rgba(1, 1, 1, 0.9)
                        style: Text.Raised
                        styleColor: Qt.rgba(0, 0, 0, 0.33)
                        font.pixelSize: 20
                    }
                }
                // Dragged out of the window, the version is its movie file,
                Drag.active: dragArea.drag.active
                Drag.dragType: Drag.Automatic
                Drag.supportedActions: Qt.CopyAction
                // under the name "Version <number>".
                property url dragUrl
                Drag.mimeData: thumb.dragUrl.toString() !== "" ? { "text/uri-list": thumb.dragUrl.toString() } : {}
                MouseArea {
                    id: dragArea
                    anchors.fill: parent
                    drag.target: row.version.path !== "" ? dragProxy : null
                    onPressed: if (row.version.path !== "") thumb.dragUrl = row.screen.dragUrl(row.version.path, row.version.number)
                    onClicked: thumb.clicked()
                }
                Item { id: dragProxy }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "versionTitle"
                    Layout.fillWidth: true
                    text: row.version.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                Text {
                    text: row.version.subtitle
                    textFormat: Text.PlainText
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                }
                Text {
                    visible: row.version.badge !== ""
                    text: row.version.badge
                    color: Theme.accent
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.weight: Font.DemiBold
                }
                Text {
                    visible: !row.version.withGraphics
                    text: "Without graphics"
                    color: Theme.orange
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
                Text {
                    visible: row.version.summary !== ""
                    Layout.fillWidth: true
                    text: row.version.summary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.75)
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
                Text {
                    objectName: "saveError." + row.version.number
                    visible: row.saveState === "failed"
                    Layout.fillWidth: true
                    text: { row.screen.versions; return row.screen.saveError(row.version.file) }
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.red
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
            }

            Column {
                spacing: 10
                Layout.leftMargin: 4
                CircleButton {
                    objectName: "discussVersion." + row.version.number
                    symbol: "\u2026"
                    Accessible.name: "Chat about version " + row.version.number
                    onClicked: row.screen.discuss(row.version.number)
                }
                CircleButton {
                    objectName: "saveVersion." + row.version.number
                    symbol: row.saveState === "saved" ? "\u2713" : "\u2193"
                    enabled: row.saveState !== "saving"
                    Accessible.name: row.saveState === "saved" ? "Saved to your Videos folder" : "Save to your Videos folder"
                    onClicked: row.screen.saveVersion(row.version.file)
                }
            }
        }

        // The history strip and the steps of this version.
        Button {
            id: strip
            visible: row.version.steps.length > 0
            objectName: "versionHistory." + row.version.number
            width: parent.width
            topPadding: 10; leftPadding: 4; rightPadding: 4; bottomPadding: 0
            focusPolicy: Qt.StrongFocus
            Accessible.name: (row.showHistory ? "Hide" : "Show") + " how version " + row.version.number + " was made"
            onClicked: row.historyToggled()
            background: Item {}
            contentItem: RowLayout {
                spacing: 6
                Text { text: "\u21BA"; color: Theme.secondary; font.pixelSize: Theme.caption }
                Text {
                    Layout.fillWidth: true
                    text: row.version.historyText
                    textFormat: Text.PlainText
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.weight: Font.DemiBold
                }
                Text {
                    text: "\u2304"
                    color: Theme.secondary
                    rotation: row.showHistory ? 180 : 0
                    Behavior on rotation { SpringAnimation { spring: 4; damping: 0.35 } }
                }
            }
        }
        HistoryList {
            visible: row.showHistory && row.version.steps.length > 0
            topPadding: 10
            width: parent.width
            screen: row.screen
            steps: row.version.steps
        }
    }
}
