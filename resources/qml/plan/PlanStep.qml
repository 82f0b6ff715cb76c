// One step of the plan tab: a header (symbol and title) over a row of the rail and the step's card.
import QtQuick
import QtQuick.Layouts
import Kestrune

ColumnLayout {
    id: step

    property string title
    property string symbol
    property bool lastStep: false
    property bool plainCard: false
    default property alias content: card.data

    spacing: 10
    Layout.fillWidth: true
    Layout.bottomMargin: 14

    RowLayout {
        spacing: 8
        Text {
            text: step.symbol
            textFormat: Text.PlainText
            color: Theme.secondary
            font.pixelSize: 18
            Layout.preferredWidth: 20
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            text: step.title
            textFormat: Text.PlainText
            color: Theme.text
            opacity: 0.9
            font.family: Theme.fontFamily
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
    }
    RowLayout {
        spacing: 14
        Layout.fillWidth: true
        Rectangle {
            Layout.leftMargin: 9
            Layout.fillHeight: true
            implicitWidth: 2
            color: step.lastStep ? "transparent" : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.18)
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: card.childrenRect.height
            radius: 18
            color: step.plainCard ? "transparent" : Theme.card
            clip: true
            Item {
                id: card
                width: parent.width
                height: childrenRect.height
            }
        }
    }
}
