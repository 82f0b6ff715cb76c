// The chat of one project: the transcript, built lazily row by row, and the composer below it. Files
// dropped on it are attached to the next message. `session`: the project's chat session.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    id: root

    property var session
    /// The host's media pickers take the add-media menu's choices (see `mediaRequested`).
    property bool hostPicksMedia: false
    signal mediaRequested(string source)

    objectName: "chatPanel"
    color: Theme.background

    ChatPanelModel {
        id: chatModel
        session: root.session
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.gutter
        spacing: 12

        ListView {
            id: transcript
            objectName: "transcript"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 12
            model: chatModel.transcript
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            // New rows scroll into view once they are laid out.
            // It follows new rows while the user is at the end of it.
            property bool follow: true
            onMovementEnded: follow = atYEnd
            onCountChanged: if (follow) toEnd.restart()
            onContentHeightChanged: if (follow) toEnd.restart()
            Timer {
                id: toEnd
                interval: 0
                onTriggered: transcript.positionViewAtEnd()
            }
            delegate: ChatItemView {
                required property int index
                required itemId
                required kind
                required text
                required media
                required version
                required title
                required steps
                required sections
                required previewVideo
                required previewThumbs
                required caption
                required chips
                required frames
                required questions
                required answered
                objectName: "chatItem." + index
                width: transcript.width - 8
                panel: chatModel
                session: root.session
            }
        }
        TextEdit {
            objectName: "chatStatus"
            visible: root.session && root.session.status !== ""
            Layout.fillWidth: true
            text: root.session ? root.session.status : ""
            textFormat: TextEdit.PlainText
            readOnly: true
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.secondary
        }
        CopyableError {
            objectName: "chatFailure"
            visible: root.session && root.session.failure !== ""
            Layout.fillWidth: true
            stacked: true
            text: root.session ? root.session.failure : ""
            color: Theme.red
        }
        Composer {
            id: composer
            Layout.fillWidth: true
            panel: chatModel
            session: root.session
            hostPicksMedia: root.hostPicksMedia
            onMediaRequested: (source) => root.mediaRequested(source)
        }
    }

    DropArea {
        objectName: "chatDrop"
        anchors.fill: parent
        onDropped: (drop) => {
            if (drop.hasUrls) {
                chatModel.addFiles(drop.urls)
                drop.accept(Qt.CopyAction)
            }
        }
    }
}
