// The top bar of a sheet: Cancel, the title in the middle, and an optional confirming button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

RowLayout {
    id: header

    property string title
    property string confirmText
    property string prefix: "sheet"
    property bool confirmEnabled: true
    signal cancel()
    signal confirm()

    spacing: 8
    KButton {
        objectName: header.prefix + "Cancel"
        kind: "link"
        text: "Cancel"
        fontSize: Theme.body
        onClicked: header.cancel()
    }
    Text {
        Layout.fillWidth: true
        text: header.title
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headline
        font.weight: Font.DemiBold
        elide: Text.ElideRight
    }
    KButton {
        objectName: header.prefix + "Confirm"
        kind: "link"
        text: header.confirmText
        fontSize: Theme.body
        visible: header.confirmText !== ""
        enabled: header.confirmEnabled
        onClicked: header.confirm()
    }
    Item {
        visible: header.confirmText === ""
        implicitWidth: 56
    }
}
