// My Style in Explore: drop finished videos, see and remove them, see the style the user's own AI learned
// from them, correct any row or forget it, and copy the process to give that AI.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../home" as Home
import "../plan" as Plan

Flickable {
    id: page

    readonly property var model: App.makeMyStylePage()
    property bool targeted: false
    property string editing: ""

    objectName: "myStylePage"
    contentHeight: column.implicitHeight + 24
    clip: true
    ScrollBar.vertical: ScrollBar {}
    Component.onCompleted: model.reload()

    component Card: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 36
        radius: 18
        color: Theme.card
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 18
            spacing: 8
        }
    }
    component Heading: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 20
        font.weight: Font.DemiBold
    }
    component Muted: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.subheadline
    }

    ColumnLayout {
        id: column
        width: page.width
        spacing: 18

        // The drop zone: the page's one drop target.
        Rectangle {
            objectName: "myStyleDropZone"
            Layout.fillWidth: true
            implicitHeight: dropColumn.implicitHeight + 36
            radius: 18
            color: Theme.card
            ColumnLayout {
                id: dropColumn
                anchors.fill: parent
                anchors.margins: 18
                spacing: 8
                Heading { text: "Drop finished videos" }
                Muted { text: "A posted reel, or an export. Raw talking-head clips do not contain the edit." }
                Text {
                    objectName: "myStyleAdvice"
                    Layout.fillWidth: true
                    text: page.model.advice
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                Muted { objectName: "myStyleHint"; text: page.model.hint; font.pixelSize: Theme.caption }
            }
            DropArea {
                objectName: "myStyleDrop"
                anchors.fill: parent
                keys: ["text/uri-list"]
                onEntered: (drag) => { page.targeted = drag.hasUrls }
                onExited: page.targeted = false
                onDropped: (drop) => {
                    page.targeted = false
                    page.model.addFiles(drop.urls)
                    drop.accept(Qt.CopyAction)
                }
            }
            Home.DropHighlight {
                anchors.fill: parent
                visible: page.targeted
                text: "Add to My Style"
            }
        }

        // The samples.
        ColumnLayout {
            objectName: "myStyleSamples"
            visible: page.model.samples.length > 0
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: page.model.samples
                RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    Text { text: "\u25A4"; color: Theme.secondary; font.pixelSize: Theme.body }
                    Text {
                        Layout.fillWidth: true
                        text: modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                    }
                    KButton {
                        objectName: "removeSample-" + modelData.id
                        kind: "link"
                        text: "Remove"
                        Accessible.name: "Remove " + modelData.name
                        contentItem: Text { text: "Remove"; color: Theme.secondary; font.family: Theme.fontFamily; font.pixelSize: Theme.caption }
                        onClicked: page.model.remove(modelData.id)
                    }
                }
            }
        }

        // The learned style.
        Card {
            objectName: "myStyleCard"
            visible: page.model.hasCard
            RowLayout {
                Layout.fillWidth: true
                Heading { text: "Your style"; Layout.fillWidth: true }
                KButton {
                    objectName: "forgetStyle"
                    kind: "link"
                    text: "Forget this"
                    contentItem: Text { text: "Forget this"; color: Theme.secondary; font.family: Theme.fontFamily; font.pixelSize: Theme.caption }
                    onClicked: page.model.forget()
                }
            }
            Repeater {
                model: page.model.rows
                ColumnLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 8
                    ItemDelegate {
                        objectName: "styleRow-" + modelData.row
                        Layout.fillWidth: true
                        padding: 2
                        Accessible.name: modelData.title
                        Accessible.description: modelData.value
                        background: Rectangle { radius: 8; color: parent.down ? Theme.hairline : "transparent" }
                        onClicked: {
                            if (modelData.row === "captions") captionPicker.open()
                            else page.editing = modelData.row
                        }
                        contentItem: ColumnLayout {
                            spacing: 2
                            Text {
                                text: modelData.title
                                color: Theme.secondary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.caption
                                font.weight: Font.DemiBold
                            }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.value
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.subheadline
                            }
                        }
                    }
                    // The caption band chips follow the Captions row.
                    Row {
                        id: band
                        readonly property bool shown: parent.modelData.row === "captions"
                        visible: shown
                        spacing: 8
                        Repeater {
                            model: band.shown ? ["lower", "middle", "higher"] : []
                            Button {
                                id: chip
                                required property string modelData
                                readonly property bool selected: page.model.captionBand === modelData
                                objectName: "bandChip-" + modelData
                                text: modelData
                                Accessible.name: modelData
                                Accessible.checked: selected
                                leftPadding: 10
                                rightPadding: 10
                                topPadding: 5
                                bottomPadding: 5
                                contentItem: Text {
                                    text: chip.text
                                    color: chip.selected ? "black" : Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.caption
                                    font.weight: Font.DemiBold
                                }
                                background: Rectangle {
                                    radius: height / 2
                                    color: chip.selected ? Theme.gold : Theme.fieldFill
                                }
                                onClicked: page.model.chooseBand(modelData)
                            }
                        }
                    }
                }
            }
            Muted { visible: text !== ""; text: page.model.setAside; font.pixelSize: Theme.caption }
            Muted { visible: text !== ""; text: page.model.unknown; font.pixelSize: Theme.caption }
        }

        // The process for the user's own Claude.
        Card {
            objectName: "myStyleProcess"
            Heading { text: "Read it in your Claude" }
            Muted { text: "Open the Kestro connector in your own Claude session and ask it to read your style. Kestro\u2019s chat does not watch these videos, and it does not spend Kestro\u2019s Claude on them." }
            TextEdit {
                Layout.fillWidth: true
                text: page.model.processText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
            KButton {
                objectName: "copyProcess"
                text: page.model.copied ? "Copied" : "Copy the process"
                radius: height / 2
                fontSize: Theme.subheadline
                implicitHeight: 36
                onClicked: page.model.copyProcess()
            }
        }
    }

    MyStyleCorrect {
        id: correction
        row: page.editing
        model: page.model
        onClosed: page.editing = ""
    }
    onEditingChanged: if (editing !== "") correction.open()

    Plan.CaptionPicker {
        id: captionPicker
        current: page.model.captionLook
        onChosen: (id) => {
            page.model.chooseCaptions(id)
            captionPicker.close()
        }
    }
}
