// A rounded search field: the magnifying glass, the text, and a clear button while there is text.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    id: field

    property alias text: input.text
    property string prompt
    readonly property alias focused: input.activeFocus
    property string prefix: "explore"

    implicitHeight: row.implicitHeight + 22
    radius: height / 2
    color: Theme.card

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 8
        SearchGlass {}
        TextField {
            id: input
            objectName: field.prefix + "SearchField"
            Layout.fillWidth: true
            Accessible.name: field.prompt
            placeholderText: field.prompt
            placeholderTextColor: Theme.secondary
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            padding: 0
            background: Item {}
        }
        AbstractButton {
            objectName: field.prefix + "ClearSearch"
            visible: input.text.length > 0
            Accessible.name: "Clear search"
            focusPolicy: Qt.StrongFocus
            contentItem: Symbol { name: "xmark.circle.fill"; color: Theme.secondary }
            onClicked: {
                input.text = ""
                input.focus = false
                field.forceActiveFocus()
            }
        }
    }
}
