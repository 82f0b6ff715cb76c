// A caption over a text field that grows with its text up to `maxLines` lines and then scrolls.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

ColumnLayout {
    id: field

    property string caption
    property string placeholder
    property alias text: area.text
    property int maxLines: 4

    spacing: 4
    Text {
        text: field.caption
        textFormat: Text.PlainText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        font.weight: Font.DemiBold
        color: Theme.secondary
    }
    Rectangle {
        Layout.fillWidth: true
        radius: 12
        color: Theme.card
        implicitHeight: Math.min(area.contentHeight, fontMetrics.lineSpacing * field.maxLines) + 24
        FontMetrics { id: fontMetrics; font: area.font }
        Flickable {
            id: flick
            anchors.fill: parent
            anchors.margins: 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            TextArea.flickable: TextArea {
                id: area
                objectName: field.objectName + ".text"
                placeholderText: field.placeholder
                placeholderTextColor: Theme.secondary
                Accessible.name: field.caption
                wrapMode: TextEdit.Wrap
                padding: 0
                background: null
                color: Theme.text
                selectionColor: Theme.gold
                selectedTextColor: "black"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                // Tab moves to the next control.
                KeyNavigation.priority: KeyNavigation.BeforeItem
                Keys.onTabPressed: (event) => { nextItemInFocusChain().forceActiveFocus(); event.accepted = true }
            }
        }
    }
}
