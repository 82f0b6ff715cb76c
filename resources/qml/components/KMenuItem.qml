// A row of a menu in the app's look: its words (the "&" of a shortcut letter dropped, "&&" shown as "&"),
// the check mark of a checkable row, the arrow of a submenu, and at the right the shortcut of its action as
// this desktop writes it ("Ctrl+N").
import QtQuick
import QtQuick.Controls
import Kestrune

MenuItem {
    id: item

    readonly property string label: text.replace(/&(.)/g, "$1")
    readonly property string shortcutText: action ? Theme.shortcutText(action.shortcut) : ""

    Accessible.name: label
    Accessible.description: shortcutText
    implicitHeight: 32
    padding: 6
    leftPadding: 10
    rightPadding: 10
    palette.windowText: Theme.text
    font.family: Theme.fontFamily
    font.pixelSize: Theme.footnote

    contentItem: Item {
        readonly property real arrowPadding: item.subMenu && item.arrow ? item.arrow.width + item.spacing : 0
        readonly property real indicatorPadding: item.checkable && item.indicator ? item.indicator.width + item.spacing : 0
        implicitWidth: indicatorPadding + words.implicitWidth + (keys.visible ? keys.implicitWidth + 24 : 0) + arrowPadding
        implicitHeight: Math.max(words.implicitHeight, keys.implicitHeight)
        Text {
            id: words
            anchors.left: parent.left
            anchors.leftMargin: parent.indicatorPadding
            anchors.right: keys.visible ? keys.left : parent.right
            anchors.rightMargin: keys.visible ? 24 : parent.arrowPadding
            anchors.verticalCenter: parent.verticalCenter
            text: item.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            opacity: item.enabled ? 1 : 0.45
            font: item.font
        }
        Text {
            id: keys
            objectName: "menuShortcut"
            visible: text !== ""
            anchors.right: parent.right
            anchors.rightMargin: parent.arrowPadding
            anchors.verticalCenter: parent.verticalCenter
            text: item.shortcutText
            textFormat: Text.PlainText
            color: Theme.secondary
            opacity: item.enabled ? 1 : 0.45
            font: item.font
        }
    }
    background: Rectangle {
        implicitWidth: 200
        color: item.highlighted ? Theme.hairline : "transparent"
        radius: 6
    }
}
