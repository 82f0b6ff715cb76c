// The look preview's switch in the timeline editor's bar: "Look" with sparkles, or a small spinner while the
// preview renders; gold while the preview is on.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Button {
    id: toggle

    required property var look
    readonly property bool on: look && look.state !== "off"

    text: "Look"
    Accessible.name: "Preview the look"
    Accessible.description: on ? "On" : "Off"
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: on
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: "Preview the look: zooms, colour, frames, background removal and effects as the render draws them"
    flat: true
    padding: 0
    onClicked: if (look) look.toggle()

    contentItem: RowLayout {
        spacing: 5
        Spinner {
            visible: toggle.look && toggle.look.state === "rendering"
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
        }
        Text {
            visible: !(toggle.look && toggle.look.state === "rendering")
            text: "✦"
            font.pixelSize: Theme.subheadline
            color: toggle.on ? Theme.background : Theme.text
        }
        Text {
            text: "Look"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.Medium
            color: toggle.on ? Theme.background : Theme.text
        }
    }
    background: Rectangle {
        implicitWidth: 70
        implicitHeight: 28
        radius: height / 2
        color: toggle.on ? Theme.gold : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.1)
        opacity: toggle.enabled ? 1 : 0.5
    }
}
