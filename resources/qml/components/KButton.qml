// A button of the app's styles: "primary" (gold, the main action), "dark" (text colour fill), "card"
// (raised panel fill) and "link" (accent text only).
import QtQuick
import QtQuick.Controls
import Kestrune

Button {
    id: control

    property string kind: "primary"
    property int fontSize: kind === "link" ? Theme.footnote : Theme.headline
    property int radius: Theme.radius

    Accessible.name: text
    focusPolicy: Qt.StrongFocus
    implicitHeight: kind === "link" ? 28 : 52
    padding: kind === "link" ? 2 : 12
    hoverEnabled: true
    // On the desktop Return presses the focused button, as Space does.
    Keys.onReturnPressed: (event) => { if (control.enabled) control.clicked(); else event.accepted = false }
    Keys.onEnterPressed: (event) => { if (control.enabled) control.clicked(); else event.accepted = false }

    contentItem: Text {
        text: control.text
        font.family: Theme.fontFamily
        font.pixelSize: control.fontSize
        font.weight: control.kind === "link" ? Font.DemiBold : Font.DemiBold
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        opacity: control.enabled ? 1 : 0.45
        color: control.kind === "primary" ? "black"
             : control.kind === "dark" ? Theme.inverse
             : control.kind === "card" ? Theme.text
             : Theme.accent
    }
    background: Rectangle {
        visible: control.kind !== "link"
        radius: control.radius
        opacity: control.enabled ? (control.down ? 0.8 : 1) : 0.45
        color: control.kind === "primary" ? Theme.gold : control.kind === "dark" ? Theme.text : Theme.card
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
