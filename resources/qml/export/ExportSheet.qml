// Turns one graphics template into a file: the page's shape as a preview box with the file's summary, the
// transparency switch, format, quality and size chips, the export's progress or its error, and the save
// panel for the finished file. `graphicTemplate` is a map of id, name, seconds and optional width and height.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtCore
import Kestrune
import "../components"
import "../home"
import "../catalogs"

Sheet {
    id: sheet

    property alias graphicTemplate: exportModel.graphicTemplate
    readonly property alias model: exportModel
    // Whether the save panel opens for an exported file; off where its choice comes from elsewhere (the
    // offscreen tests answer it through the model's saveTo).
    property bool savePanel: true
    // Whether the preview box shows the server's live page of the template (a web view of the window).
    property bool livePreview: false

    objectName: "exportSheet"
    large: true
    height: Math.min(parent ? parent.height - 48 : 800, 800)

    GraphicExportSheet {
        id: exportModel
        onDismissRequested: sheet.close()
        onSavingChanged: if (sheet.savePanel) saving ? saveDialog.open() : saveDialog.close()
    }

    FileDialog {
        id: saveDialog
        objectName: "exportSaveDialog"
        title: "Save " + exportModel.defaultFileName
        fileMode: FileDialog.SaveFile
        currentFolder: StandardPaths.writableLocation(StandardPaths.MoviesLocation)
        selectedFile: currentFolder + "/" + exportModel.defaultFileName + "." + exportModel.format
        nameFilters: exportModel.format === "gif" ? ["GIF images (*.gif)"]
                   : exportModel.format === "mov" ? ["QuickTime movies (*.mov)"]
                   : ["MPEG-4 movies (*.mp4)"]
        onAccepted: exportModel.saveTo(selectedFile)
        onRejected: exportModel.saveCancelled()
    }

    // A row of chips sharing the row's width; `values` and `labels` in order, `current` the chosen value.
    component ChipRow: RowLayout {
        id: chipRow
        property string name
        property var values: []
        property var labels: []
        property var current
        property var enabledFor: function(value) { return true }
        signal chosen(var value)
        Layout.fillWidth: true
        spacing: 8
        Repeater {
            model: chipRow.values.length
            Button {
                id: chip
                required property int index
                readonly property var value: chipRow.values[index]
                readonly property bool selected: chipRow.current === value
                objectName: "exportChip" + chipRow.name + chipRow.labels[index]
                Accessible.name: chipRow.labels[index]
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                focusPolicy: Qt.StrongFocus
                enabled: chipRow.enabledFor(value)
                topPadding: 10
                bottomPadding: 10
                contentItem: Text {
                    text: chipRow.labels[chip.index]
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.text
                    opacity: chip.enabled ? 1 : 0.5
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                }
                background: Rectangle {
                    radius: 10
                    color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, chip.selected ? 0.14 : 0.05)
                    border.width: chip.visualFocus ? 2 : (chip.selected ? 1.5 : 0)
                    border.color: chip.visualFocus ? Theme.accent
                                                   : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.8)
                }
                onClicked: chipRow.chosen(value)
            }
        }
    }

    component Section: ColumnLayout {
        id: section
        property string header
        default property alias chips: holder.data
        Layout.fillWidth: true
        spacing: 8
        Text {
            text: section.header.toUpperCase()
            textFormat: Text.PlainText
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
        }
        ColumnLayout {
            id: holder
            Layout.fillWidth: true
        }
    }

    component Capsule: Button {
        id: capsule
        property color fill
        property color ink
        property bool bold: false
        Accessible.name: text
        focusPolicy: Qt.StrongFocus
        leftPadding: 18
        rightPadding: 18
        topPadding: 10
        bottomPadding: 10
        contentItem: Text {
            text: capsule.text
            textFormat: Text.PlainText
            color: capsule.ink
            opacity: capsule.enabled ? 1 : 0.45
            font.family: Theme.fontFamily
            font.pixelSize: capsule.bold ? Theme.headline : Theme.body
            font.weight: capsule.bold ? Font.DemiBold : Font.Normal
        }
        background: Rectangle {
            radius: height / 2
            color: capsule.fill
            opacity: capsule.enabled ? (capsule.down ? 0.8 : 1) : 0.45
            border.width: capsule.visualFocus ? 2 : 0
            border.color: Theme.accent
        }
    }

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: if (mainButton.enabled) mainButton.clicked()
        Keys.onEnterPressed: if (mainButton.enabled) mainButton.clicked()
        Keys.onEscapePressed: exportModel.cancel()

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Text {
                objectName: "exportTitle"
                Layout.fillWidth: true
                Layout.margins: 16
                text: exportModel.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
            }

            ScrollView {
                id: scroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    width: scroll.availableWidth - 32
                    x: 16
                    spacing: 18

                    Item { implicitHeight: 0 }  // the top margin, with the column's spacing below it

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Rectangle {
                            id: previewBox
                            objectName: "exportPreview"
                            readonly property real aspect: exportModel.pageHeight > 0
                                ? exportModel.pageWidth / exportModel.pageHeight : 1
                            readonly property real boxHeight: Math.min(220, (scroll.availableWidth - 32) / aspect)
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredHeight: boxHeight
                            Layout.preferredWidth: boxHeight * aspect
                            radius: 8
                            color: exportModel.checkerboard ? "transparent" : "black"
                            border.width: 1
                            border.color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.12)
                            clip: true
                            Canvas {
                                id: checkerboard
                                objectName: "exportCheckerboard"
                                anchors.fill: parent
                                anchors.margins: 1
                                visible: exportModel.checkerboard
                                onWidthChanged: requestPaint()
                                onHeightChanged: requestPaint()
                                onPaint: {
                                    const ctx = getContext("2d")
                                    ctx.fillStyle = Qt.rgba(0.92, 0.92, 0.92, 1)
                                    ctx.fillRect(0, 0, width, height)
                                    ctx.fillStyle = Qt.rgba(0.78, 0.78, 0.78, 1)
                                    for (let y = 0; y < height; y += 10)
                                        for (let x = 0; x < width; x += 10)
                                            if ((x / 10 + y / 10) % 2 === 1)
                                                ctx.fillRect(x, y, 10, 10)
                                }
                            }
                            // The template as it will be exported, drawn live by the server's page.
                            Loader {
                                anchors.fill: parent
                                anchors.margins: 1
                                active: sheet.livePreview && (exportModel.graphicTemplate.id || "") !== ""
                                // Its web profile too only with the preview: a sheet without one starts no web engine.
                                sourceComponent: Item {
                                    GraphicPreviewProfile { id: exportProfile }
                                    GraphicPreviewWebView {
                                        objectName: "exportLivePreview"
                                        anchors.fill: parent
                                        profile: exportProfile
                                        templateId: exportModel.graphicTemplate.id || ""
                                        fields: exportModel.fields
                                        shape: exportModel.shape
                                        frame: Qt.size(exportModel.pageWidth, exportModel.pageHeight)
                                    }
                                }
                            }
                        }
                        Text {
                            objectName: "exportSummary"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: exportModel.summary
                            textFormat: Text.PlainText
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.caption
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: "Transparent"
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.body
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "MOV, GIF only"
                                textFormat: Text.PlainText
                                color: Theme.secondary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.caption
                            }
                        }
                        KSwitch {
                            objectName: "exportTransparent"
                            text: "Transparent"
                            checked: exportModel.transparent
                            onToggled: exportModel.transparent = checked
                        }
                    }

                    Section {
                        header: "Format"
                        ChipRow {
                            name: "Format"
                            values: ["mp4", "gif", "mov"]
                            labels: ["MP4", "GIF", "MOV"]
                            current: exportModel.format
                            enabledFor: function(value) { return value !== "mp4" || exportModel.mp4Enabled }
                            onChosen: (value) => exportModel.format = value
                        }
                    }
                    Section {
                        header: "Quality"
                        ChipRow {
                            name: "Quality"
                            values: [540, 720, 1080, 2160]
                            labels: ["540p", "720p", "1080p", "4K"]
                            current: exportModel.shortSide
                            onChosen: (value) => exportModel.shortSide = value
                        }
                    }
                    Section {
                        header: "Size"
                        ChipRow {
                            name: "Size"
                            values: ["card", "9:16", "1:1", "16:9"]
                            labels: ["Card", "9:16", "1:1", "16:9"]
                            current: exportModel.shape
                            onChosen: (value) => exportModel.shape = value
                        }
                    }

                    ColumnLayout {
                        objectName: "exportProgress"
                        visible: exportModel.hasProgress
                        Layout.fillWidth: true
                        spacing: 6
                        ProgressBar {
                            id: bar
                            objectName: "exportProgressBar"
                            Accessible.name: "Export progress"
                            Layout.fillWidth: true
                            from: 0
                            to: 1
                            value: exportModel.progressValue
                            background: Rectangle {
                                implicitHeight: 4
                                radius: 2
                                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.12)
                            }
                            contentItem: Item {
                                implicitHeight: 4
                                Rectangle {
                                    width: bar.visualPosition * parent.width
                                    height: parent.height
                                    radius: 2
                                    color: Theme.gold
                                }
                            }
                        }
                        Text {
                            objectName: "exportStatus"
                            text: exportModel.status
                            textFormat: Text.PlainText
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.caption
                        }
                    }

                    CopyableError {
                        objectName: "exportError"
                        visible: exportModel.problemText !== ""
                        Layout.fillWidth: true
                        text: exportModel.problemText
                    }

                    Item { implicitHeight: 0 }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 10
                Item { Layout.fillWidth: true }
                Capsule {
                    objectName: "exportCancel"
                    text: "Cancel"
                    fill: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.08)
                    ink: Theme.text
                    onClicked: exportModel.cancel()
                }
                Capsule {
                    id: mainButton
                    objectName: "exportMain"
                    text: "⤓  " + exportModel.mainButtonTitle
                    Accessible.name: exportModel.mainButtonTitle
                    fill: Theme.gold
                    ink: "black"
                    bold: true
                    enabled: exportModel.mainButtonEnabled
                    onClicked: exportModel.pressMainButton()
                }
            }
        }
    }
}
