// A bordered button that copies a text and says "Copied" for two seconds. Without a value it is off.
import QtQuick
import QtQuick.Controls
import Kestrune

Button {
    id: control

    property string label
    property bool hasValue: true
    property bool copied: false
    // Runs the copy; returns whether anything was copied.
    property var copy: function() { return false }

    Accessible.name: label
    enabled: hasValue
    implicitHeight: 30
    leftPadding: 12
    rightPadding: 12
    onClicked: {
        if (!copy()) return
        copied = true
        reset.restart()
    }
    Timer { id: reset; interval: 2000; onTriggered: control.copied = false }
    contentItem: Text {
        text: control.copied ? "✓ Copied" : control.label
        color: control.copied ? Theme.green : Theme.gold
        opacity: control.enabled ? 1 : 0.45
        font.family: Theme.fontFamily
        font.pixelSize: Theme.footnote
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: Qt.rgba(contentItem.color.r, contentItem.color.g, contentItem.color.b, control.down ? 0.25 : 0.14)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
    }
}
