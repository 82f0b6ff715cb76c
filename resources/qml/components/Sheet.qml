// A modal sheet over the window: a card centred on a scrim, sized to the window; Escape closes it.
import QtQuick
import QtQuick.Controls
import Kestrune

Popup {
    id: sheet

    property bool large: false
    property bool compact: false

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 560, large ? 720 : compact ? 580 : 560)
    height: Math.min(parent ? parent.height - 48 : 640, large ? 820 : compact ? 460 : 680)
    padding: 0
    Overlay.modal: Rectangle { color: Theme.scrim }
    background: Rectangle {
        color: Theme.background
        radius: Theme.radiusLarge
        // Opaque: a see-through edge would show what lies under the sheet along its line.
        border.color: Qt.tint(Theme.background, Theme.hairline)
    }
}
