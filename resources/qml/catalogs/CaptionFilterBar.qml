// The caption catalog's filter chips in a row that scrolls sideways: the sections, then every look, each
// once. A chip shows selected while its name is `selection`; a tap sets `selection` to it (again, for the
// selected one) and tells the host through `selected`.
import QtQuick
import QtQuick.Controls
import Kestrune

ListView {
    id: bar

    property string selection: "All"
    /// The names of the chips; by default the shared catalog's.
    property var names: Captions.filterNames
    signal selected(string name)

    objectName: "captionFilterBar"
    implicitHeight: 36
    orientation: ListView.Horizontal
    spacing: 8
    leftMargin: 16
    rightMargin: 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: names
    delegate: Button {
        id: chip
        required property string modelData
        readonly property bool on: bar.selection === modelData
        objectName: "captionChip." + modelData
        Accessible.name: modelData
        Accessible.checked: on
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        text: modelData
        focusPolicy: Qt.StrongFocus
        leftPadding: 14
        rightPadding: 14
        topPadding: 8
        bottomPadding: 8
        contentItem: Text {
            text: chip.modelData
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            font.weight: Font.DemiBold
            // The page's text colour rather than white, so that the chips read on the light cards too.
            color: chip.on ? "black" : Theme.text
        }
        background: Rectangle {
            radius: height / 2
            color: chip.on ? Theme.gold : Theme.card
            border.width: chip.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
        onClicked: {
            bar.selection = chip.modelData
            bar.selected(chip.modelData)
        }
    }
}
