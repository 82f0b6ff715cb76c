// The sounds of Explore: every built-in sound effect by category, played by a tap on its row, with a star
// that keeps it among the user's favourites.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Flickable {
    id: gallery

    objectName: "soundsGallery"
    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 30
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { objectName: "soundsScrollBar" }

    SoundsGalleryModel { id: sounds }

    ColumnLayout {
        id: column
        width: gallery.width
        spacing: 14

        Text {
            Layout.fillWidth: true
            text: "Tap a sound to hear it. Star the ones you like: styles and the AI use them first."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Repeater {
            model: sounds.categories
            delegate: ColumnLayout {
                id: category
                required property var modelData
                Layout.fillWidth: true
                spacing: 6

                Text {
                    text: category.modelData.title
                    textFormat: Text.PlainText
                    color: Theme.ink
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: rows.implicitHeight
                    radius: 14
                    color: Theme.card

                    ColumnLayout {
                        id: rows
                        width: parent.width
                        spacing: 0
                        Repeater {
                            model: category.modelData.sounds
                            delegate: SoundRow {
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                name: modelData.name
                                title: modelData.title
                                playing: sounds.playing === modelData.name
                                starred: SoundStars.starred.indexOf(modelData.name) >= 0
                                last: index === category.modelData.sounds.length - 1
                                onPlayTapped: sounds.play(name)
                                onStarTapped: SoundStars.toggle(name)
                            }
                        }
                    }
                }
            }
        }
    }
}
