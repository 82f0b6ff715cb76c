// The search field beside the multiple-choice filter menu, which stays open while filters are switched.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

RowLayout {
    id: bar

    property alias text: field.text
    property string prompt
    property var filters: []
    property var selected: []
    property string prefix: "explore"
    signal selectedEdited(var selected)

    spacing: 8

    ExploreSearchField {
        id: field
        Layout.fillWidth: true
        prompt: bar.prompt
        prefix: bar.prefix
    }
    AbstractButton {
        id: filterButton
        objectName: bar.prefix + "FilterButton"
        readonly property bool active: bar.selected.length > 0
        Accessible.name: "Filter"
        Accessible.description: label.text
        focusPolicy: Qt.StrongFocus
        leftPadding: 14
        rightPadding: 14
        topPadding: 11
        bottomPadding: 11
        contentItem: RowLayout {
            spacing: 6
            Symbol { name: "line.3.horizontal.decrease"; color: label.color }
            Text {
                id: label
                objectName: bar.prefix + "FilterLabel"
                text: ExploreText.filterLabel(bar.selected.length)
                textFormat: Text.PlainText
                color: filterButton.active ? "black" : Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
            }
        }
        background: Rectangle {
            radius: height / 2
            color: filterButton.active ? Theme.gold : Theme.card
            border.width: filterButton.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        onClicked: menu.opened ? menu.close() : menu.open()

        Popup {
            id: menu
            objectName: bar.prefix + "FilterMenu"
            y: filterButton.height + 4
            x: filterButton.width - width
            width: 220
            padding: 6
            focus: true
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            background: Rectangle { color: Theme.card; radius: Theme.radius; border.color: Theme.hairline }
            contentItem: ColumnLayout {
                spacing: 0
                Repeater {
                    model: bar.filters
                    ItemDelegate {
                        required property string modelData
                        readonly property bool on: bar.selected.indexOf(modelData) >= 0
                        objectName: bar.prefix + "Filter." + modelData
                        Layout.fillWidth: true
                        Accessible.role: Accessible.CheckBox
                        Accessible.name: modelData
                        Accessible.checked: on
                        Accessible.checkable: true
                        contentItem: RowLayout {
                            Text {
                                Layout.fillWidth: true
                                text: modelData
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.subheadline
                            }
                            Symbol { name: "checkmark"; visible: parent.parent.on; color: Theme.text }
                        }
                        onClicked: bar.selectedEdited(ExploreText.toggled(bar.selected, modelData))
                    }
                }
                Rectangle {
                    visible: bar.selected.length > 0
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.hairline
                }
                ItemDelegate {
                    objectName: bar.prefix + "ClearFilters"
                    visible: bar.selected.length > 0
                    Layout.fillWidth: true
                    Accessible.name: "Clear filters"
                    contentItem: Text {
                        text: "Clear filters"
                        textFormat: Text.PlainText
                        color: Theme.red
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                    onClicked: bar.selectedEdited([])
                }
            }
        }
    }
}
