// The share program's one window: a new video with what was shared, or one of the projects to add it to;
// a progress card while the files are copied, and an alert when nothing could be added. Dark, gold accent.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window

    readonly property color gold: Qt.rgba(1.0, 0.78, 0.1, 1)
    readonly property color card: Qt.rgba(1, 1, 1, 0.08)
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.55)
    readonly property string fontFamily: typeof interfaceFont !== "undefined" ? interfaceFont : ""
    property var model: share

    objectName: "shareWindow"
    title: "Kestro"
    width: 420
    height: 560
    minimumWidth: 320
    minimumHeight: 360
    visible: true
    color: Qt.rgba(0.05, 0.05, 0.06, 1)
    font.family: fontFamily
    palette.windowText: "white"
    palette.text: "white"
    palette.buttonText: "white"
    palette.highlight: gold
    onClosing: model.cancel()

    Shortcut {
        sequence: "Escape"
        onActivated: window.model.cancel()
    }

    header: ToolBar {
        background: Rectangle { color: "transparent" }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            ToolButton {
                objectName: "cancelButton"
                text: "Cancel"
                Accessible.name: "Cancel"
                font.pixelSize: 15
                contentItem: Text { text: "Cancel"; color: window.gold; font: parent.font }
                background: Item {}
                onClicked: window.model.cancel()
            }
            Label {
                Layout.fillWidth: true
                text: "Kestro"
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: "white"
            }
            Item { implicitWidth: 64 }  // balances Cancel so the title sits in the middle
        }
    }

    component Row_: Button {
        id: row
        property string title
        property string detail
        property Component tile
        Layout.fillWidth: true
        implicitHeight: 72
        Accessible.name: title
        Accessible.description: detail
        hoverEnabled: true
        background: Rectangle {
            radius: 12
            color: row.down ? Qt.rgba(1, 1, 1, 0.14) : window.card
            border.width: row.visualFocus ? 2 : 0
            border.color: window.gold
        }
        contentItem: RowLayout {
            spacing: 14
            Loader { sourceComponent: row.tile; Layout.preferredWidth: 48; Layout.preferredHeight: 48 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: row.title
                    color: "white"
                    font.family: window.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                }
                Text {
                    Layout.fillWidth: true
                    text: row.detail
                    color: window.secondary
                    font.family: window.fontFamily
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
            }
        }
    }

    Flickable {
        id: list
        objectName: "shareList"
        anchors.fill: parent
        anchors.margins: 16
        contentHeight: column.implicitHeight
        clip: true
        enabled: !window.model.copying
        opacity: enabled ? 1 : 0.6
        ColumnLayout {
            id: column
            width: list.width
            spacing: 8
            Row_ {
                objectName: "newVideoRow"
                title: "New video"
                detail: window.model.summary
                tile: Rectangle {
                    radius: 10
                    color: window.gold
                    Text {
                        anchors.centerIn: parent
                        text: "+"
                        color: "black"
                        font.pixelSize: 22
                        font.bold: true
                    }
                }
                onClicked: window.model.add("")
            }
            Text {
                objectName: "projectsHeader"
                visible: window.model.projects.length > 0
                Layout.topMargin: 16
                text: "Add to a video"
                color: window.secondary
                font.family: window.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Repeater {
                model: window.model.projects
                Row_ {
                    required property var modelData
                    objectName: "projectRow-" + modelData.name
                    title: modelData.title
                    detail: modelData.detail
                    tile: Rectangle {
                        radius: 10
                        color: window.card
                        clip: true
                        Text {
                            anchors.centerIn: parent
                            visible: thumb.status !== Image.Ready
                            text: "\u25A4"  // film
                            color: window.gold
                            font.pixelSize: 20
                        }
                        Image {
                            id: thumb
                            anchors.fill: parent
                            source: modelData.thumb
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            sourceSize.width: 96
                            sourceSize.height: 96
                        }
                    }
                    onClicked: window.model.add(modelData.name)
                }
            }
        }
    }

    // While the files are copied.
    Rectangle {
        objectName: "progressCard"
        visible: window.model.copying
        anchors.centerIn: parent
        width: progress.implicitWidth + 48
        height: progress.implicitHeight + 48
        radius: 18
        color: Qt.rgba(0.16, 0.16, 0.18, 0.92)
        ColumnLayout {
            id: progress
            anchors.centerIn: parent
            spacing: 12
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: parent.visible
                palette.dark: window.gold
                Accessible.name: "Working"
            }
            Text {
                objectName: "progressText"
                text: window.model.progressText
                color: "white"
                font.family: window.fontFamily
                font.pixelSize: 14
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Dialog {
        id: alert
        objectName: "failureAlert"
        anchors.centerIn: parent
        modal: true
        visible: window.model.failed
        title: "Couldn't add these"
        closePolicy: Popup.NoAutoClose
        background: Rectangle { radius: 14; color: Qt.rgba(0.16, 0.16, 0.18, 1) }
        header: Label {
            text: alert.title
            padding: 16
            bottomPadding: 0
            color: "white"
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        contentItem: Label {
            text: "Kestro can add videos, photos and audio."
            color: window.secondary
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            background: Item {}
            Button {
                objectName: "failureOkButton"
                text: "OK"
                Accessible.name: "OK"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                contentItem: Text { text: "OK"; color: window.gold; font.weight: Font.DemiBold; horizontalAlignment: Text.AlignHCenter }
                background: Item {}
                onClicked: {
                    window.model.failed = false
                    window.model.cancel()
                }
            }
        }
    }
}
