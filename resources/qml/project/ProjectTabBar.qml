// The tab bar: one button per tab with its count, and the pill that slides to the current tab.
import QtQuick
import QtQuick.Controls
import Kestrune

Rectangle {
    id: bar
    required property var screen

    objectName: "tabBar"
    implicitHeight: 44
    radius: height / 2
    color: Theme.card

    Row {
        id: row
        z: 1
        anchors.fill: parent
        anchors.margins: 4

        Repeater {
            id: buttons
            model: bar.screen.tabs
            delegate: Button {
                id: tabButton
                required property var modelData
                readonly property bool current: bar.screen.currentTab === modelData.tab
                objectName: "tab." + modelData.tab
                Accessible.name: modelData.title
                // The shown tab is read as selected.
                Accessible.selectable: true
                Accessible.selected: current
                width: row.width / Math.max(1, buttons.count)
                height: row.height
                focusPolicy: Qt.StrongFocus
                onClicked: bar.screen.selectTab(modelData.tab)
                background: Item {}
                contentItem: Row {
                    spacing: 6
                    Item { width: Math.max(0, (tabButton.availableWidth - label.width - count.width - 6) / 2); height: 1 }
                    Text {
                        id: label
                        anchors.verticalCenter: parent.verticalCenter
                        text: tabButton.modelData.title
                        textFormat: Text.PlainText
                        color: tabButton.current ? Theme.inverse : Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.DemiBold
                    }
                    Text {
                        id: count
                        anchors.verticalCenter: parent.verticalCenter
                        visible: tabButton.modelData.count > 0
                        width: visible ? implicitWidth : 0
                        text: tabButton.modelData.count
                        color: tabButton.current ? Qt.rgba(Theme.inverse.r, Theme.inverse.g, Theme.inverse.b, 0.55) : Theme.secondary
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        font.bold: true
                    }
                }
            }
        }
    }

    // The pill behind the current tab, sliding with a spring.
    Rectangle {
        id: pill
        z: 0
        readonly property int index: {
            const tabs = bar.screen.tabs
            for (let i = 0; i < tabs.length; ++i) if (tabs[i].tab === bar.screen.currentTab) return i
            return 0
        }
        width: row.width / Math.max(1, buttons.count)
        height: row.height
        y: row.y
        x: row.x + index * width
        radius: height / 2
        color: Theme.text
        Behavior on x { SpringAnimation { spring: 4; damping: 0.35 } }
    }
}
