// The server link's state in the header: a coloured dot and "Connected" or "Connect".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Button {
    id: dot

    readonly property color stateColour: App.connection === "online" ? Theme.orange
                                       : App.connection === "failed" ? Theme.red : Theme.grey
    readonly property bool connected: Connect.claude.connected || Connect.chatGPT.connected

    objectName: "connectionDot"
    Accessible.name: connected ? "Connected to Claude or ChatGPT" : "Connect Claude or ChatGPT"
    implicitHeight: 38
    leftPadding: 12
    rightPadding: 12
    contentItem: RowLayout {
        spacing: 7
        Rectangle { width: 8; height: 8; radius: 4; color: dot.stateColour }
        Text {
            text: dot.connected ? "Connected" : "Connect"
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            font.weight: Font.DemiBold
        }
    }
    background: Rectangle { radius: height / 2; color: Theme.card }
}
