// The capsule that says which version a message is about, with a remove button when `removable`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    id: chip

    property int number
    property bool removable: false
    signal remove()

    implicitWidth: row.implicitWidth + 10 + (removable ? 4 : 10)
    implicitHeight: row.implicitHeight + 12
    radius: height / 2
    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.1)

    RowLayout {
        id: row
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Symbol { name: "play.rectangle.fill"; size: 12; font.weight: Font.DemiBold; color: Theme.accent }
        Text {
            objectName: "versionChipText"
            text: "Version " + chip.number
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            font.weight: Font.DemiBold
            color: Theme.text
        }
        AbstractButton {
            objectName: "removeVersion"
            visible: chip.removable
            padding: 4
            Accessible.name: "Remove version " + chip.number
            contentItem: Symbol { name: "xmark"; size: 10; font.bold: true; color: Theme.secondary }
            onClicked: chip.remove()
        }
    }
}
