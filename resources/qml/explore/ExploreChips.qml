// A horizontally scrolling row of chips. The caller says which are selected and what a tap means.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

ListView {
    id: chips

    property var options: []
    property var selected: []
    /// "primary" (gold when selected) or "secondary" (smaller; colour names get a dot).
    property string chipStyle: "primary"
    property string prefix: "explore"
    signal tapped(string option)

    readonly property bool primary: chipStyle === "primary"

    implicitHeight: primary ? 34 : 28
    orientation: ListView.Horizontal
    spacing: 6
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    leftMargin: 16
    rightMargin: 16
    model: options
    delegate: AbstractButton {
        id: chip
        required property string modelData
        readonly property bool on: chips.selected.indexOf(modelData) >= 0
        readonly property color dot: chips.primary ? "transparent" : ExploreText.chipColour(modelData)
        objectName: chips.prefix + "Chip." + modelData
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        Accessible.role: Accessible.Button
        Accessible.name: modelData
        Accessible.checked: on
        Accessible.checkable: true
        focusPolicy: Qt.StrongFocus
        leftPadding: chips.primary ? 14 : 11
        rightPadding: leftPadding
        topPadding: chips.primary ? 8 : 6
        bottomPadding: topPadding
        contentItem: RowLayout {
            spacing: 5
            Rectangle {
                visible: chip.dot.a > 0
                implicitWidth: 9
                implicitHeight: 9
                radius: 4.5
                color: chip.dot
            }
            Text {
                text: chip.modelData
                textFormat: Text.PlainText
                color: !chip.on ? Theme.text : chips.primary ? "black" : Theme.inverse
                font.family: Theme.fontFamily
                font.pixelSize: chips.primary ? Theme.footnote : Theme.caption
                font.weight: Font.DemiBold
            }
        }
        background: Rectangle {
            radius: height / 2
            color: !chip.on ? Theme.card : chips.primary ? Theme.gold : Theme.text
            border.width: chip.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        onClicked: chips.tapped(modelData)
    }
}
