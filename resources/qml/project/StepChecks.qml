// The warnings of one history step, one orange line each; they join the column that holds them.
import QtQuick
import QtQuick.Layouts
import Kestrune

Repeater {
    id: checks
    delegate: Text {
        required property string modelData
        Layout.fillWidth: true
        text: "\u26A0 " + modelData
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.orange
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
    }
}
