// The Rendered tab: the empty state, or the card of steps since the last version and one row per
// version, newest first; the chat button under them.
import QtQuick
import QtQuick.Controls
import Kestrune

ListView {
    id: list
    required property var screen
    property int inset: 20
    // Which rows have their history open, by file: kept when the list is rebuilt.
    property var openFiles: ({})
    function toggleHistory(file) {
        const open = Object.assign({}, openFiles)
        open[file] = !open[file]
        openFiles = open
    }

    // The header (with the history card) grows downward while the list is at its top: a list view keeps
    // its first row in place and would push the card's header up out of sight.
    property bool atTop: true
    onContentYChanged: atTop = contentY <= originY - topMargin + 0.5
    onOriginYChanged: if (atTop) contentY = originY - topMargin

    objectName: "renderedList"
    clip: true
    spacing: 12
    leftMargin: inset
    rightMargin: inset
    topMargin: inset
    bottomMargin: inset
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    model: screen.versions

    header: Column {
        width: list.width - 2 * list.inset
        spacing: 10
        bottomPadding: list.screen.versionCount > 0 && history.visible ? 12 : 0
        Column {
            visible: list.screen.versionCount === 0
            width: parent.width
            topPadding: 40
            bottomPadding: 40
            spacing: 10
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "\u25B7"
                color: Theme.secondary
                font.pixelSize: 30
            }
            Text {
                objectName: "renderedEmpty"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: list.screen.emptyMessage
                textFormat: Text.PlainText
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
        }
        ChatButton {
            visible: list.screen.versionCount === 0 && list.screen.chatButtonVisible
            width: parent.width
            onClicked: list.screen.showChat = true
        }
        HistoryCard {
            id: history
            visible: list.screen.unversionedSteps.length > 0
            width: parent.width
            screen: list.screen
            title: "Since the last version"
            steps: list.screen.unversionedSteps
        }
    }

    delegate: VersionRow {
        required property var modelData
        width: list.width - 2 * list.inset
        screen: list.screen
        version: modelData
        showHistory: !!list.openFiles[modelData.file]
        onHistoryToggled: list.toggleHistory(modelData.file)
    }

    footer: Item {
        width: list.width - 2 * list.inset
        visible: list.screen.versionCount > 0 && list.screen.chatButtonVisible
        height: visible ? chat.height + 18 : 0
        ChatButton { id: chat; y: 18; width: parent.width; onClicked: list.screen.showChat = true }
    }
}
