// The video style of one video: None, My Style (while a learned profile exists) or a catalog style, as
// portrait tiles under the group chips. A tile picks; "About this style" in a tile's context menu opens its
// detail, whose apply picks it too. Select hands the choice to `chosen` and closes; Cancel only closes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../explore"

Sheet {
    id: sheet

    /// The video's style id when the sheet opened: null for none, "my-style" or a catalog id.
    property var current: null
    /// Whether the user has a learned My Style profile.
    property bool hasMyStyle: false
    /// The choice, when Select is pressed (null for none).
    signal chosen(var id)

    property bool pickedSet: false
    property var picked: null
    readonly property var choice: pickedSet ? picked : current

    function pick(id) {
        picked = id
        pickedSet = true
    }

    objectName: "videoStylePicker"
    large: true
    onOpened: styleModel.refresh()

    VideoStylesGalleryModel {
        id: styleModel
        withNone: true
        columns: Math.max(1, Math.floor((list.width + 12) / (140 + 12)))
    }

    contentItem: FocusScope {
        objectName: "videoStylePickerPage"
        focus: true
        Keys.onEscapePressed: sheet.close()
        // Return selects the choice, as the main button does.
        Keys.onReturnPressed: select.clicked()
        Keys.onEnterPressed: select.clicked()
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                Button {
                    objectName: "videoStylePickerCancel"
                    Accessible.name: "Cancel"
                    flat: true
                    contentItem: Text {
                        text: "Cancel"
                        textFormat: Text.PlainText
                        color: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                    }
                    background: Item {}
                    onClicked: sheet.close()
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Video style"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                Item { Layout.preferredWidth: 60 }
            }
            ExploreChips {
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                prefix: "videoStylePickerSection"
                options: styleModel.sectionNames
                selected: [styleModel.section]
                onTapped: (option) => { styleModel.section = option }
            }
            ListView {
                id: list
                objectName: "videoStylePickerList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                clip: true
                spacing: 14
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                model: styleModel
                header: Item {
                    width: list.width
                    height: sheet.hasMyStyle ? myStyle.implicitHeight + 14 : 0
                    ChoiceTile {
                        id: myStyle
                        visible: sheet.hasMyStyle
                        width: list.width
                        objectName: "videoStyleTile.my-style"
                        symbol: "person.crop.rectangle"
                        title: "My Style"
                        caption: "Your own look"
                        selected: sheet.choice === "my-style"
                        onClicked: sheet.pick("my-style")
                    }
                }
                delegate: VideoStyleRows {
                    width: list.width
                    gallery: styleModel
                    prefix: "videoStylePicker"
                    picking: true
                    choice: sheet.choice
                    noneTile: Component {
                        ChoiceTile {
                            objectName: "videoStyleTile.none"
                            symbol: "nosign"
                            title: "None"
                            caption: "Just your cuts"
                            selected: sheet.choice === null || sheet.choice === undefined
                            onClicked: sheet.pick(null)
                        }
                    }
                    onTileClicked: (style) => sheet.pick(style.id)
                    onTileInfo: (style) => detailLoader.show(style.id)
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: select.implicitHeight + 16
                color: Theme.background
                KButton {
                    id: select
                    objectName: "videoStylePickerSelect"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    text: styleModel.selectTitle(sheet.choice)
                    radius: 16
                    onClicked: {
                        const id = sheet.choice
                        sheet.chosen(id === undefined ? null : id)
                        sheet.close()
                    }
                }
            }
        }
    }

    // A style's detail, as information: no videos to use it on; applying it there picks it.
    Loader {
        id: detailLoader
        active: false
        property string styleId
        function show(id) {
            styleId = id
            active = true
            item.open()
        }
        sourceComponent: VideoStyleDetail {
            videoStyle: styleModel.style(detailLoader.styleId)
            videos: []
            gallery: styleModel
            onClosed: Qt.callLater(() => { detailLoader.active = false })
            onUse: {
                const id = detailLoader.styleId
                close()
                sheet.pick(id)
            }
        }
    }

    // The None and My Style tiles: a symbol on a card in place of a clip.
    component ChoiceTile: AbstractButton {
        id: choiceTile
        property string symbol
        property string title
        property string caption
        property bool selected: false
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.checkable: true
        Accessible.checked: selected
        focusPolicy: Qt.StrongFocus
        implicitHeight: choiceColumn.implicitHeight
        contentItem: ColumnLayout {
            id: choiceColumn
            spacing: 6
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(width * 16 / 9, 260)
                radius: 14
                color: Theme.card
                border.width: choiceTile.selected || choiceTile.visualFocus ? 2.5 : 1
                border.color: choiceTile.selected || choiceTile.visualFocus
                              ? Theme.gold : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
                Symbol {
                    anchors.centerIn: parent
                    name: choiceTile.symbol
                    size: Theme.title
                    color: Theme.secondary
                }
            }
            Text {
                text: choiceTile.title
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
            }
            Text {
                text: choiceTile.caption
                textFormat: Text.PlainText
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }
    }
}
