// The server link's state in the header: a coloured dot and "Connected" or "Connect". Green means an
// outside assistant (Claude, ChatGPT) has used this account's connector; the words follow the colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Button {
    id: dot

    readonly property color stateColour: App.connectionColour === "green" ? Theme.green
                                       : App.connectionColour === "orange" ? Theme.orange
                                       : App.connectionColour === "red" ? Theme.red : Theme.grey
    readonly property bool connected: App.connectionColour === "green"

    objectName: "connectionDot"
    text: connected ? "Connected" : "Connect"
    Accessible.name: connected ? "Connected to Claude or ChatGPT" : "Connect Claude or ChatGPT"
    implicitHeight: 38
    leftPadding: 12
    rightPadding: 12
    contentItem: RowLayout {
        spacing: 7
        Rectangle { width: 8; height: 8; radius: 4; color: dot.stateColour }
        Text {
            objectName: "connectionDotText"
            text: dot.text
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            font.weight: Font.DemiBold
        }
    }
    background: Rectangle { radius: height / 2; color: Theme.card }
}
