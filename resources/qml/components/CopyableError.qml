// An error line in red with a button that copies its text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

RowLayout {
    id: root

    property string text

    spacing: 8
    Text {
        objectName: "errorText"
        Layout.fillWidth: true
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.red
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
    }
    KButton {
        objectName: "copyError"
        kind: "link"
        text: "Copy"
        Accessible.name: "Copy error"
        onClicked: App.copyText(root.text)
    }
}
