// The status card: the working line (spinner, title, percentage, detail, bar; Details and Stop while the
// AI works), else the failure card with its selectable message and "Try again".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune

Rectangle {
    id: card
    required property var screen

    objectName: "statusCard"
    visible: screen.showStatusCard
    implicitHeight: visible ? row.implicitHeight + 28 : 0
    radius: 16
    color: Theme.card

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        // Working line.
        BusyIndicator {
            visible: card.screen.hasWork
            running: visible
            Accessible.name: "Working"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
        }
        ColumnLayout {
            visible: card.screen.hasWork
            Layout.fillWidth: true
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                Text {
                    objectName: "workTitle"
                    Layout.fillWidth: true
                    text: card.screen.workTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "workPercent"
                    visible: card.screen.workProgress >= 0
                    text: card.screen.workPercent
                    color: Theme.accent
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    font.weight: Font.DemiBold
                }
            }
            Text {
                objectName: "workDetail"
                Layout.fillWidth: true
                text: card.screen.workDetail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
            }
            ProgressBar {
                id: bar
                objectName: "workBar"
                visible: card.screen.workProgress >= 0
                Accessible.name: card.screen.workTitle
                Layout.fillWidth: true
                Layout.topMargin: 4
                from: 0; to: 1
                value: Math.max(0, card.screen.workProgress)
                background: Rectangle { implicitHeight: 4; radius: 2; color: Theme.hairline }
                contentItem: Item {
                    implicitHeight: 4
                    Rectangle { width: bar.visualPosition * parent.width; height: parent.height; radius: 2; color: Theme.gold }
                }
            }
        }
        Row {
            visible: card.screen.hasWork && card.screen.working
            spacing: 6
            KLink { objectName: "workDetails"; text: "Details"; color: Theme.accent; onClicked: card.screen.showChat = true }
            KLink { objectName: "workStop"; text: "Stop"; color: Theme.secondary; onClicked: card.screen.stop() }
        }

        // Failure card.
        Text {
            visible: !card.screen.hasWork
            text: "\u26A0"
            color: Theme.orange
            font.pixelSize: 20
        }
        ColumnLayout {
            visible: !card.screen.hasWork
            Layout.fillWidth: true
            spacing: 3
            Text {
                text: "Claude couldn't finish"
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
            }
            TextEdit {
                objectName: "failureMessage"
                Layout.fillWidth: true
                Layout.maximumHeight: font.pixelSize * 2.8
                clip: true
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: card.screen.failure
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
            }
        }
        KLink {
            objectName: "tryAgain"
            visible: !card.screen.hasWork
            text: "Try again"
            color: Theme.accent
            onClicked: card.screen.tryAgain()
        }
    }
}
