// The Media tab: the filter chips, "Nothing in …", the lazy grid of clips with their analysis marks,
// a placeholder per file being copied in, the add tile, and the chat button under the grid.
import QtQuick
import QtQuick.Controls
import Kestrune

GridView {
    id: grid
    required property var screen
    property int inset: 20
    signal addMedia(Item anchor)

    objectName: "mediaGrid"
    clip: true
    readonly property int columns: screen.gridColumns(width - 2 * inset)
    readonly property real tileWidth: (width - 2 * inset + 10) / columns - 10
    cellWidth: (width - 2 * inset + 10) / columns
    cellHeight: tileWidth * 16 / 9 + 10
    leftMargin: inset
    rightMargin: inset - 10
    topMargin: inset
    bottomMargin: inset
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    // Row by row: a tile whose clip moves on is changed in place, the grid keeps its place.
    model: screen.tileModel

    header: Column {
        width: grid.width - 2 * grid.inset
        spacing: 18
        bottomPadding: 18
        Flickable {
            objectName: "mediaFilters"
            Accessible.name: "Media types"
            width: parent.width
            height: chips.height
            contentWidth: chips.width
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Row {
                id: chips
                spacing: 6
                Repeater {
                    model: grid.screen.filters
                    delegate: Button {
                        id: chip
                        required property string modelData
                        readonly property bool current: grid.screen.mediaFilter === modelData
                        objectName: "mediaFilter." + modelData
                        Accessible.name: "Show " + modelData
                        Accessible.selected: current
                        focusPolicy: Qt.StrongFocus
                        leftPadding: 14; rightPadding: 14; topPadding: 8; bottomPadding: 8
                        onClicked: grid.screen.mediaFilter = modelData
                        contentItem: Text {
                            text: chip.modelData
                            textFormat: Text.PlainText
                            color: chip.current ? "black" : Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.footnote
                            font.weight: Font.DemiBold
                        }
                        background: Rectangle {
                            radius: height / 2
                            color: chip.current ? Theme.gold : Theme.card
                            border.width: chip.visualFocus ? 2 : 0
                            border.color: Theme.accent
                        }
                    }
                }
            }
        }
        Text {
            objectName: "nothingIn"
            visible: grid.screen.nothingIn !== ""
            width: parent.width
            topPadding: 28; bottomPadding: 28
            horizontalAlignment: Text.AlignHCenter
            text: grid.screen.nothingIn
            textFormat: Text.PlainText
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
    }

    footer: Item {
        width: grid.width - 2 * grid.inset
        height: grid.screen.chatButtonVisible ? chat.height + 18 : 0
        ChatButton {
            id: chat
            y: 18
            width: parent.width
            visible: grid.screen.chatButtonVisible
            onClicked: grid.screen.showChat = true
        }
    }

    delegate: Item {
        id: cell
        required property var entry
        required property int index
        readonly property var modelData: entry
        width: grid.cellWidth
        height: grid.cellHeight

        // A clip: its still, its status mark, and a tap that opens the viewer.
        Button {
            id: tile
            visible: cell.modelData.kind === "clip"
            objectName: visible ? "clip." + cell.modelData.id : ""
            Accessible.name: visible ? cell.modelData.id : ""
            Accessible.description: cell.modelData.state === "failed" ? (cell.modelData.message || "") : ""
            ToolTip.visible: hovered && cell.modelData.state === "failed" && !!cell.modelData.message
            ToolTip.text: cell.modelData.message || ""
            width: grid.tileWidth
            height: grid.tileWidth * 16 / 9
            focusPolicy: Qt.StrongFocus
            padding: 0
            onClicked: grid.screen.playing = cell.modelData.url
            background: Rectangle {
                radius: 12
                color: "transparent"
                border.width: tile.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
            contentItem: Item {
                Rectangle {
                    id: mask
                    anchors.fill: parent
                    radius: 12
                    color: "transparent"
                    clip: true
                    MediaThumb {
                        anchors.fill: parent
                        radius: 12
                        url: cell.modelData.url || ""
                        audio: !!cell.modelData.audio
                    }
                }
                // Why the clip couldn't be prepared, over the top of its still.
                Rectangle {
                    objectName: "failure." + (cell.modelData.id || "")
                    readonly property string text: why.text
                    visible: cell.modelData.state === "failed" && text !== ""
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 6
                    height: why.implicitHeight + 8
                    radius: 6
                    color: Qt.rgba(0, 0, 0, 0.6)
                    Text {
                        id: why
                        anchors.fill: parent
                        anchors.margins: 4
                        text: cell.modelData.message || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                    }
                }
                Row {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 6
                    spacing: 4
                    BusyIndicator {
                        objectName: "analyzing." + (cell.modelData.id || "")
                        visible: cell.modelData.state === "analyzing"
                        running: visible
                        Accessible.name: "Analysing"
                        width: 16; height: 16
                    }
                    Text {
                        visible: cell.modelData.state === "failed"
                        text: "\u26A0"
                        color: Theme.orange
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "mark." + (cell.modelData.id || "")
                        text: cell.modelData.photo ? "\u25A3" : (cell.modelData.duration || "")
                        textFormat: Text.PlainText
                        color: "white"
                        style: Text.Raised
                        styleColor: Qt.rgba(0, 0, 0, 0.33)
                        font.family: Theme.fontFamily
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        // A file still being copied in.
        Rectangle {
            visible: cell.modelData.kind === "placeholder"
            objectName: visible ? "importPlaceholder" : ""
            width: grid.tileWidth
            height: grid.tileWidth * 16 / 9
            radius: 12
            color: Theme.card
            BusyIndicator { anchors.centerIn: parent; running: parent.visible; width: 28; height: 28; Accessible.name: "Adding" }
        }

        // The add tile: the sources menu.
        Button {
            id: add
            visible: cell.modelData.kind === "add"
            objectName: visible ? "addMediaTile" : ""
            Accessible.name: "Add media"
            width: grid.tileWidth
            height: grid.tileWidth * 16 / 9
            focusPolicy: Qt.StrongFocus
            onClicked: grid.addMedia(add)
            background: Rectangle {
                radius: 12
                color: "transparent"
                border.width: add.visualFocus ? 2 : 1.5
                border.color: add.visualFocus ? Theme.accent : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.25)
            }
            contentItem: Text {
                text: "+"
                color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.8)
                font.pixelSize: 28
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
