// One graphics template as a card: its live preview in a dark well, its name and by-line. A tap opens it;
// the user's own templates offer Delete on a secondary click.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

AbstractButton {
    id: card

    property var graphic: ({})
    // The gallery's profile of the previews.
    required property QtObject previewProfile
    // The gallery's web views, lent to its cards in turn.
    property GraphicPreviewViews previewViews: null
    signal deleteRequested()

    objectName: "graphicCard." + (graphic.id || "")
    Accessible.role: Accessible.Button
    Accessible.name: graphic.name || ""
    focusPolicy: Qt.StrongFocus
    implicitHeight: column.implicitHeight

    contentItem: ColumnLayout {
        id: column
        spacing: 6
        Rectangle {
            id: well
            Layout.fillWidth: true
            Layout.preferredHeight: width / 0.8
            radius: 14
            clip: true
            color: Qt.rgba(0.11, 0.11, 0.12, 1)
            GraphicPreviewWebView {
                anchors.fill: parent
                templateId: card.graphic.id || ""
                frame: Qt.size(1080, 1350)
                profile: card.previewProfile
                views: card.previewViews
            }
            Rectangle {
                anchors.fill: parent
                radius: 14
                color: "transparent"
                border.width: card.visualFocus ? 2.5 : 0
                border.color: Theme.gold
            }
        }
        Text {
            Layout.fillWidth: true
            text: card.graphic.name || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            text: card.graphic.mine && card.graphic.by ? "Made by " + card.graphic.by : (card.graphic.tagline || "")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
        }
    }
    background: Item {}

    TapHandler {
        enabled: !!card.graphic.mine
        acceptedButtons: Qt.RightButton
        onTapped: {
            ownMenu.active = true
            ownMenu.item.popup()
        }
    }
    // Made the first time it is asked for: a gallery makes its cards as they scroll into view.
    Loader {
        id: ownMenu
        active: false
        sourceComponent: KMenu {
            KMenuItem {
                objectName: "graphicDelete." + (card.graphic.id || "")
                text: "Delete"
                onTriggered: card.deleteRequested()
            }
        }
    }
}
