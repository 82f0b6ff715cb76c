// The message for a search that found nothing.
import QtQuick
import QtQuick.Layouts
import Kestrune

ColumnLayout {
    id: none

    property string text

    spacing: 8
    Item { Layout.preferredHeight: 40 }
    SearchGlass { Layout.alignment: Qt.AlignHCenter; size: 28 }
    Text {
        objectName: "exploreNoResults"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Layout.alignment: Qt.AlignHCenter
        text: none.text
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: "Try another word, or clear the filters."
        textFormat: Text.PlainText
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadline
    }
    Item { Layout.preferredHeight: 40 }
}
