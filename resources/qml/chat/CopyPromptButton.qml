// Fetches a ready-written prompt from `url` and puts it on the clipboard, for another AI.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

ColumnLayout {
    id: root

    property alias url: prompt.url
    /// The model behind the button, for a host that builds its request itself.
    readonly property alias model: prompt

    spacing: 6
    CopyPromptModel { id: prompt }

    AbstractButton {
        id: button
        objectName: "copyPrompt"
        Layout.fillWidth: true
        enabled: prompt.state !== "loading"
        focusPolicy: Qt.StrongFocus
        Accessible.name: label.text
        topPadding: 12
        bottomPadding: 12
        contentItem: Item {
            implicitHeight: row.implicitHeight
            RowLayout {
                id: row
                anchors.centerIn: parent
                spacing: 8
                Spinner { visible: prompt.state === "loading"; implicitWidth: 14; implicitHeight: 14 }
                Symbol {
                    visible: prompt.state !== "loading"
                    name: prompt.state === "copied" ? "checkmark" : "doc.on.doc"
                    color: Theme.text
                }
                Text {
                    id: label
                    text: prompt.state === "copied" ? "Copied" : "Copy prompt for another AI"
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                    color: Theme.text
                }
            }
        }
        background: Rectangle {
            radius: height / 2
            color: Theme.hairline
            border.width: button.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        onClicked: prompt.tap()
    }
    Text {
        objectName: "copyPromptCaption"
        Layout.fillWidth: true
        text: prompt.caption
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.secondary
    }
}
