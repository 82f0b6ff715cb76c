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
        // The magnifying glass, drawn: a ring and its handle.
        Item {
            implicitWidth: 15
            implicitHeight: 15
            Accessible.ignored: true
            Rectangle {
                width: 11
                height: 11
                radius: 5.5
                color: "transparent"
                border.width: 1.8
                border.color: Theme.secondary
            }
            Rectangle {
                x: 8.5
                y: 8
                width: 6
                height: 2
                radius: 1
                rotation: 45
                transformOrigin: Item.Left
                color: Theme.secondary
            }
        }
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
