// The Explore skills: what Kestro does to a video on this computer. One skill, background removal, as a tile
// that opens its sheet.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Flickable {
    id: page

    objectName: "skillsGallery"
    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: column
        width: page.width
        spacing: 14
        Text {
            Layout.fillWidth: true
            text: "Things Kestro does to a video for you, right on this computer."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
        }
        AbstractButton {
            id: tileButton
            objectName: "removeBackgroundTile"
            // One column of an adaptive grid (at least 160 wide, 12 apart): the tile takes one column's width.
            readonly property int columns: Math.max(1, Math.floor((page.width + 12) / (160 + 12)))
            Layout.preferredWidth: Math.min(page.width, (page.width - (columns - 1) * 12) / columns)
            Accessible.role: Accessible.Button
            Accessible.name: "Remove background"
            Accessible.description: "Put yourself on a color, a blur, a gradient or a photo."
            focusPolicy: Qt.StrongFocus
            Keys.onReturnPressed: clicked()
            onClicked: sheetHost.open()
            contentItem: ColumnLayout {
                spacing: 6
                RemoveBackgroundTile {
                    id: picture
                    Layout.fillWidth: true
                    Layout.preferredHeight: width * 1.25
                    Rectangle {
                        anchors.fill: parent
                        radius: picture.radius
                        color: "transparent"
                        border.width: tileButton.visualFocus ? 2 : 0
                        border.color: Theme.accent
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: "Remove background"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: "Put yourself on a color, a blur, a gradient or a photo."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                }
            }
            background: Item {}
        }
    }

    // The sheet is made anew each time it opens, from its state at rest.
    Loader {
        id: sheetHost
        function open() { active = true }
        active: false
        sourceComponent: RemoveBackgroundSheet {
            onClosed: sheetHost.active = false
            Component.onCompleted: open()
        }
    }
}
