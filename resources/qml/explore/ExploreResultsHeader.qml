// "12 styles" and the button that clears the filters.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

RowLayout {
    id: header

    property string text
    property string prefix: "explore"
    signal clear()

    Text {
        objectName: header.prefix + "ResultsCount"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Layout.topMargin: 4
        text: header.text
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
    }
    Item { Layout.fillWidth: true }
    AbstractButton {
        objectName: header.prefix + "ResultsClear"
        Accessible.name: "Clear filters"
        focusPolicy: Qt.StrongFocus
        contentItem: Text {
            text: "Clear filters"
            textFormat: Text.PlainText
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            font.weight: Font.DemiBold
        }
        onClicked: header.clear()
    }
}
