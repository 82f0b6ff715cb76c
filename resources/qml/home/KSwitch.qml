// A switch tinted gold. It is a checkable button rather than Qt's Switch: Switch makes itself checkable while it
// is being built, and with the accessibility bridge on that gives it attached accessibility data that the QML
// engine then replaces and loses (a leak for every switch made once a screen reader listens).
import QtQuick
import QtQuick.Controls
import Kestrune

AbstractButton {
    id: control
    checkable: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    padding: 2
    implicitWidth: 50
    implicitHeight: 32
    opacity: enabled ? 1 : 0.5
    indicator: Rectangle {
        implicitWidth: 46
        implicitHeight: 28
        x: control.leftPadding
        y: parent.height / 2 - height / 2
        radius: 14
        color: control.checked ? Theme.gold : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.16)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accent
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: 24
            height: 24
            radius: 12
            color: "white"
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item {}
}
