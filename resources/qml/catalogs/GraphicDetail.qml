// The editor of one graphics template: its live preview in the target video's shape and its tagline,
// where and when it shows in which video, adding it there, exporting it as a file and copying a prompt
// for it; beside them, the template's fields (the style fields folded away). In a narrow window one column
// holds the preview, the fields and the placement, in that order. `detail` is the editor's state
// (App.makeGraphicDetail); closing the sheet ends it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../chat"
import "../export"

Sheet {
    id: sheet

    property GraphicDetailModel detail
    readonly property var graphic: detail ? detail.graphic : ({})
    property bool styleOpen: false
    // Two columns in a wide window; one below the wide layout's width.
    readonly property bool wide: parent ? parent.width >= Theme.wideWidth : true

    objectName: "graphicDetail"
    large: true
    onAboutToShow: if (detail) detail.setUp()

    Connections {
        target: sheet.detail
        function onDone() { sheet.close() }
    }

    GraphicPreviewProfile { id: editorProfile }

    // A row of choices of which one is on, as a segmented control.
    component Segments: RowLayout {
        id: segments
        property string name
        property var values: []
        property var labels: []
        property string current
        signal chosen(string value)
        Layout.fillWidth: true
        spacing: 4
        Repeater {
            model: segments.values.length
            Button {
                id: segment
                required property int index
                readonly property bool on: segments.current === segments.values[index]
                objectName: "graphic" + segments.name + "." + segments.values[index]
                Accessible.name: segments.labels[index]
                Accessible.checkable: true
                Accessible.checked: on
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                focusPolicy: Qt.StrongFocus
                topPadding: 8
                bottomPadding: 8
                contentItem: Text {
                    text: segments.labels[segment.index]
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    font.weight: segment.on ? Font.DemiBold : Font.Normal
                }
                background: Rectangle {
                    radius: 8
                    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, segment.on ? 0.14 : 0.05)
                    border.width: segment.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
                onClicked: segments.chosen(segments.values[index])
            }
        }
    }

    component Heading: Text {
        textFormat: Text.PlainText
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        font.weight: Font.DemiBold
    }

    contentItem: FocusScope {
        objectName: "graphicDetailPage"
        focus: true
        Keys.onEscapePressed: sheet.close()

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Text {
                    objectName: "graphicDetailTitle"
                    Layout.fillWidth: true
                    text: sheet.graphic.name || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                }
                Button {
                    objectName: "graphicDetailDone"
                    Accessible.name: "Done"
                    flat: true
                    contentItem: Text {
                        text: "Done"
                        textFormat: Text.PlainText
                        color: Theme.accent
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        font.weight: Font.DemiBold
                    }
                    background: Item {}
                    onClicked: sheet.close()
                }
            }

            // Two columns 20 apart, or one.
            Item {
                id: columns
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: sheet.wide ? 16 : 0
                Layout.rightMargin: sheet.wide ? 16 : 0
                Layout.bottomMargin: sheet.wide ? 16 : 0

                // Wide: the preview and the placement; narrow: the whole editor, the fields after the preview.
                ScrollView {
                    id: leftScroll
                    objectName: "graphicDetailColumn"
                    width: sheet.wide ? 360 : columns.width
                    height: columns.height
                    contentWidth: availableWidth
                    contentHeight: leftColumn.implicitHeight + (sheet.wide ? 0 : 32)
                    clip: true
                    ColumnLayout {
                        id: leftColumn
                        x: sheet.wide ? 0 : 16
                        y: sheet.wide ? 0 : 16
                        width: leftScroll.availableWidth - (sheet.wide ? 0 : 32)
                        spacing: sheet.wide ? 16 : 18

                        // The preview in the target video's shape, 300 points high.
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            Rectangle {
                                id: previewBox
                                objectName: "graphicDetailPreview"
                                readonly property real frameW: sheet.detail ? sheet.detail.frameWidth : 1080
                                readonly property real frameH: sheet.detail ? sheet.detail.frameHeight : 1920
                                readonly property real boxHeight: Math.min(sheet.wide ? 300 : 340,
                                                                           (leftScroll.availableWidth - (sheet.wide ? 0 : 32)) * frameH / frameW)
                                Layout.alignment: Qt.AlignHCenter
                                Layout.preferredHeight: boxHeight
                                Layout.preferredWidth: boxHeight * frameW / frameH
                                radius: 16
                                clip: true
                                color: Qt.rgba(0.11, 0.11, 0.12, 1)
                                GraphicPreviewWebView {
                                    id: preview
                                    profile: editorProfile
                                    anchors.fill: parent
                                    templateId: sheet.graphic.id || ""
                                    fields: sheet.detail ? sheet.detail.fields : ({})
                                    position: sheet.detail ? sheet.detail.position : "center"
                                    frame: Qt.size(previewBox.frameW, previewBox.frameH)
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: sheet.graphic.tagline || ""
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.secondary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.subheadline
                            }
                        }

                        // The fields, here in the narrow layout.
                        ColumnLayout {
                            id: narrowFields
                            visible: !sheet.wide
                            Layout.fillWidth: true
                            spacing: 0
                        }

                        // Which video.
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Heading { text: "Video" }
                            AbstractButton {
                                id: videoButton
                                objectName: "graphicVideo"
                                Layout.fillWidth: true
                                Accessible.name: "Video: " + (sheet.detail ? sheet.detail.targetTitle : "")
                                focusPolicy: Qt.StrongFocus
                                padding: 10
                                contentItem: RowLayout {
                                    Text {
                                        Layout.fillWidth: true
                                        text: sheet.detail ? sheet.detail.targetTitle : ""
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: Theme.text
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.body
                                    }
                                    Symbol { name: "chevron.up.chevron.down"; color: Theme.secondary }
                                }
                                background: Rectangle {
                                    radius: 10
                                    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
                                    border.width: videoButton.visualFocus ? 2 : 0
                                    border.color: Theme.accent
                                }
                                onClicked: videoMenu.popup()
                                KMenu {
                                    id: videoMenu
                                    objectName: "graphicVideoMenu"
                                    KMenuItem {
                                        objectName: "graphicVideo.new"
                                        text: "A new video"
                                        onTriggered: sheet.detail.target = ""
                                    }
                                    Repeater {
                                        model: sheet.detail ? sheet.detail.videos : []
                                        KMenuItem {
                                            required property var modelData
                                            objectName: "graphicVideo." + modelData.name
                                            text: modelData.title
                                            onTriggered: sheet.detail.target = modelData.name
                                        }
                                    }
                                }
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Heading { text: "Where" }
                            Segments {
                                name: "Where"
                                values: ["center", "top", "bottom"]
                                labels: ["Middle", "Top", "Bottom"]
                                current: sheet.detail ? sheet.detail.position : "center"
                                onChosen: (value) => sheet.detail.position = value
                            }
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Heading { text: "When" }
                            Segments {
                                name: "When"
                                values: ["start", "end", "time"]
                                labels: ["Start", "End", "At a time"]
                                current: sheet.detail ? sheet.detail.when : "start"
                                onChosen: (value) => sheet.detail.when = value
                            }
                            Rectangle {
                                visible: sheet.detail && sheet.detail.when === "time"
                                Layout.fillWidth: true
                                implicitHeight: secondsRow.implicitHeight + 20
                                radius: 10
                                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
                                RowLayout {
                                    id: secondsRow
                                    x: 10
                                    y: 10
                                    width: parent.width - 20
                                    TextField {
                                        objectName: "graphicSeconds"
                                        Accessible.name: "Seconds"
                                        Layout.preferredWidth: 90
                                        placeholderText: "Seconds"
                                        text: sheet.detail ? sheet.detail.atSeconds : ""
                                        inputMethodHints: Qt.ImhFormattedNumbersOnly
                                        color: Theme.text
                                        placeholderTextColor: Theme.secondary
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.body
                                        selectByMouse: true
                                        onTextEdited: sheet.detail.atSeconds = text
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: "seconds in"
                                        textFormat: Text.PlainText
                                        color: Theme.secondary
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.body
                                    }
                                }
                            }
                        }

                        CopyableError {
                            objectName: "graphicProblem"
                            visible: sheet.detail && sheet.detail.problem !== ""
                            Layout.fillWidth: true
                            text: sheet.detail ? sheet.detail.problem : ""
                        }

                        Button {
                            id: addButton
                            objectName: "graphicAdd"
                            readonly property bool adding: sheet.detail && sheet.detail.adding
                            Accessible.name: adding ? "Adding…" : "Add to video"
                            Layout.fillWidth: true
                            enabled: !adding
                            focusPolicy: Qt.StrongFocus
                            topPadding: 14
                            bottomPadding: 14
                            contentItem: RowLayout {
                                spacing: 8
                                Item { Layout.fillWidth: true }
                                Spinner {
                                    visible: addButton.adding
                                    implicitWidth: 14
                                    implicitHeight: 14
                                }
                                Text {
                                    text: addButton.Accessible.name
                                    textFormat: Text.PlainText
                                    color: "black"
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.headline
                                    font.weight: Font.DemiBold
                                }
                                Item { Layout.fillWidth: true }
                            }
                            background: Rectangle {
                                radius: height / 2
                                color: Qt.rgba(1.0, 0.77, 0.0, 1)
                                opacity: addButton.down ? 0.8 : 1
                                border.width: addButton.visualFocus ? 2 : 0
                                border.color: Theme.text
                            }
                            onClicked: sheet.detail.addToVideo()
                        }

                        Button {
                            id: exportButton
                            objectName: "graphicExport"
                            Accessible.name: "Export as a file"
                            Layout.fillWidth: true
                            focusPolicy: Qt.StrongFocus
                            topPadding: 12
                            bottomPadding: 12
                            contentItem: RowLayout {
                                spacing: 8
                                Item { Layout.fillWidth: true }
                                Symbol { name: "square.and.arrow.up"; color: Theme.text }
                                Text {
                                    text: "Export as a file"
                                    textFormat: Text.PlainText
                                    color: Theme.text
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.subheadline
                                    font.weight: Font.DemiBold
                                }
                                Item { Layout.fillWidth: true }
                            }
                            background: Rectangle {
                                radius: height / 2
                                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
                                border.width: exportButton.visualFocus ? 2 : 0
                                border.color: Theme.accent
                            }
                            onClicked: exportLoader.active = true
                        }

                        CopyPromptButton {
                            id: promptButton
                            Layout.fillWidth: true
                            Component.onCompleted: if (sheet.detail) sheet.detail.preparePrompt(promptButton.model)
                        }

                        Text {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: "It plays its own animation, holds, then fades out. Ask the AI in chat to move or change it later."
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.caption
                        }
                    }
                }

                ScrollView {
                    id: rightScroll
                    visible: sheet.wide
                    x: 380
                    width: Math.max(0, columns.width - 380)
                    height: columns.height
                    contentWidth: availableWidth
                    clip: true
                    ColumnLayout {
                        id: wideFields
                        width: rightScroll.availableWidth - 4
                        spacing: 0
                    }
                }
            }
        }
    }

    // The field list: the template's own fields, then the style fields folded away. It sits in the right
    // column of the wide layout and after the preview in the narrow one.
    ColumnLayout {
        id: fieldList
        parent: sheet.wide ? wideFields : narrowFields
        Layout.fillWidth: true
        spacing: 18
        Repeater {
            model: sheet.detail ? sheet.detail.plainFields : []
            GraphicFieldEditor {
                required property var modelData
                Layout.fillWidth: true
                field: modelData
                detail: sheet.detail
            }
        }
        AbstractButton {
            id: styleToggle
            objectName: "graphicStyleToggle"
            visible: sheet.detail && sheet.detail.styleFields.length > 0
            Layout.fillWidth: true
            Accessible.name: "Style · scale, speed, rotation, opacity, blur"
            Accessible.checkable: true
            Accessible.checked: sheet.styleOpen
            focusPolicy: Qt.StrongFocus
            contentItem: RowLayout {
                spacing: 6
                Symbol { name: "chevron.down"; color: Theme.secondary; rotation: sheet.styleOpen ? 0 : -90 }
                Text {
                    Layout.fillWidth: true
                    text: styleToggle.Accessible.name
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
            }
            background: Item {}
            onClicked: sheet.styleOpen = !sheet.styleOpen
        }
        ColumnLayout {
            visible: sheet.styleOpen
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 14
            Repeater {
                model: sheet.detail && sheet.styleOpen ? sheet.detail.styleFields : []
                GraphicFieldEditor {
                    required property var modelData
                    Layout.fillWidth: true
                    field: modelData
                    detail: sheet.detail
                }
            }
        }
    }

    // The export sheet of the template as filled in now; closing it ends it.
    Loader {
        id: exportLoader
        active: false
        sourceComponent: ExportSheet {
            id: exportSheet
            livePreview: true
            Component.onCompleted: {
                sheet.detail.prepareExport(exportSheet.model)
                App.wireGraphicExport(exportSheet.model)
                open()
            }
            onClosed: Qt.callLater(() => { exportLoader.active = false })
        }
    }
}
