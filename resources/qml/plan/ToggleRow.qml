// A title and detail beside a gold switch; the switch writes through `toggled`.
import QtQuick
import QtQuick.Layouts
import Kestrune
import "../home"

RowLayout {
    id: row

    property string title
    property string detail
    property bool checked
    property alias switchName: control.objectName
    signal toggled(bool on)

    spacing: 12
    width: parent ? parent.width : implicitWidth
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        Layout.margins: 14
        Text {
            text: row.title
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        Text {
            text: row.detail
            textFormat: Text.PlainText
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    KSwitch {
        id: control
        text: row.title
        checked: row.checked
        Layout.rightMargin: 14
        onToggled: row.toggled(checked)
    }
}
