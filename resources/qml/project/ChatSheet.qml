// The chat as a panel: a header with "Chat" and Done (as a sheet) or Close (as the side panel), and the
// conversation of the project's chat session below it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: sheet
    required property var screen
    property bool asPanel: false
    signal closeRequested()

    objectName: asPanel ? "chatPanel" : "chatSheetContent"
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Text {
                Layout.fillWidth: true
                text: "Chat"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            KLink {
                objectName: sheet.asPanel ? "chatClose" : "chatDone"
                text: sheet.asPanel ? "Close" : "Done"
                color: Theme.accent
                onClicked: sheet.closeRequested()
            }
        }
        // The conversation and the composer come with the chat views.
        Loader {
            id: panel
            objectName: "chatPanelLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Component.onCompleted: setSource(Qt.resolvedUrl("../chat/ChatPanel.qml"), { session: sheet.screen.chat })
        }
    }
}
