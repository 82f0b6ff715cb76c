// An error text with a control that copies it. `stacked`: the message centred above the control
// ("Copy error", then "Copied" for 1.5 seconds after each press); otherwise the message with a "Copy"
// link beside it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

GridLayout {
    id: root

    property string text
    property color color: Theme.red
    property bool stacked: false
    property bool copied: false

    function copy() {
        App.copyText(root.text)
        root.copied = true
        // Every press has its own timer, started from that press.
        resetTimer.createObject(root)
    }

    flow: stacked ? GridLayout.TopToBottom : GridLayout.LeftToRight
    columns: stacked ? 1 : 2
    rowSpacing: 6
    columnSpacing: 8

    Component {
        id: resetTimer
        Timer {
            interval: 1500
            running: true
            onTriggered: {
                root.copied = false
                destroy()
            }
        }
    }

    TextEdit {
        objectName: "errorText"
        Layout.fillWidth: true
        text: root.text
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        horizontalAlignment: root.stacked ? Text.AlignHCenter : Text.AlignLeft
        color: root.color
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
    }
    KButton {
        objectName: "copyError"
        Layout.alignment: root.stacked ? Qt.AlignHCenter : Qt.AlignVCenter
        kind: "link"
        text: root.stacked ? (root.copied ? "\u2713 Copied" : "\u2750 Copy error") : "Copy"
        Accessible.name: root.copied ? "Copied" : "Copy error"
        onClicked: root.copy()
    }
}
