// The background removal sheet: one of the user's videos, what goes behind them, the part of the video, a
// before-and-after still rendered on this computer, and Apply (or "Put the background back"), which the
// server writes into the video's edit; the video then renders again. Two columns in a wide window, one in a
// narrow one.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    readonly property var model_: App.makeRemoveBackgroundSheet()
    readonly property bool wide: parent ? parent.width >= Theme.wideWidth : true

    objectName: "removeBackgroundSheet"
    width: Math.min(parent ? parent.width - 32 : 860, wide ? 860 : 560)
    height: Math.min(parent ? parent.height - 48 : 760, 760)
    onOpened: model_.chooseTarget()
    onClosed: model_.closed()

    Connections {
        target: sheet.model_
        function onFinished() { sheet.close() }
    }

    component Heading: Text {
        textFormat: Text.PlainText
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        font.weight: Font.DemiBold
    }
    component Note: Text {
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
    }
    component Field: Rectangle {
        radius: 10
        color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
    }

    // A colour row: its name, the colour's hex text and a well that opens the colour picker.
    component ColourRow: AbstractButton {
        id: row
        property string label
        property color value
        signal picked(color value)
        Layout.fillWidth: true
        objectName: "removeBackgroundColour." + label
        Accessible.role: Accessible.Button
        Accessible.name: label + " " + sheet.model_.hex(value)
        focusPolicy: Qt.StrongFocus
        padding: 10
        onClicked: dialog.open()
        background: Field {}
        contentItem: RowLayout {
            Text {
                text: row.label
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
            }
            Text {
                Layout.fillWidth: true
                text: sheet.model_.hex(row.value)
                textFormat: Text.PlainText
                color: Theme.secondary
                font.family: "monospace"
                font.pixelSize: Theme.footnote
            }
            Rectangle {
                implicitWidth: 28; implicitHeight: 20; radius: 4
                color: row.value
                border.color: Theme.hairline
            }
        }
        ColorDialog {
            id: dialog
            title: row.label
            selectedColor: row.value
            onAccepted: row.picked(selectedColor)
        }
    }

    component Swatch: AbstractButton {
        id: swatch
        property color fill
        property color fillBottom: fill
        property bool current: false
        property string name
        objectName: "removeBackgroundSwatch." + name
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.checkable: true
        Accessible.checked: current
        focusPolicy: Qt.StrongFocus
        implicitWidth: 34
        implicitHeight: 34
        background: Rectangle {
            radius: 17
            gradient: Gradient {
                GradientStop { position: 0; color: swatch.fill }
                GradientStop { position: 1; color: swatch.fillBottom }
            }
            border.width: swatch.current ? 3 : 1
            border.color: swatch.current ? Theme.accent : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.15)
        }
    }

    // The before-and-after still, or what stands in its place, and the preview time below it.
    component CompareBlock: ColumnLayout {
        property real boxHeight: 380
        readonly property real boxWidth: sheet.model_.frameWidth * boxHeight / Math.max(sheet.model_.frameHeight, 1)
        spacing: 10
        Rectangle {
            objectName: "removeBackgroundPicture"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(parent.width, parent.parent ? parent.width : boxWidth, boxWidth)
            Layout.preferredHeight: boxHeight
            radius: 16
            color: Theme.card
            clip: true
            BeforeAfter {
                anchors.fill: parent
                visible: sheet.model_.hasPreview
                radius: 16
                before: sheet.model_.before
                after: sheet.model_.after
                split: sheet.model_.split
                onMoved: (value) => { sheet.model_.split = value }
            }
            Spinner {
                anchors.centerIn: parent
                visible: !sheet.model_.hasPreview && sheet.model_.hasEdit && sheet.model_.unavailable === ""
                color: Theme.secondary
            }
            Text {
                objectName: "removeBackgroundEmpty"
                anchors.fill: parent
                anchors.margins: 20
                visible: !sheet.model_.hasPreview && sheet.model_.emptyMessage !== ""
                text: sheet.model_.emptyMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                visible: sheet.model_.rendering && sheet.model_.hasPreview
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 8
                width: 34; height: 34; radius: 17
                color: Qt.rgba(0, 0, 0, 0.4)
                Spinner { anchors.centerIn: parent; color: "white" }
            }
            Rectangle {
                anchors.fill: parent
                radius: 16
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.1)
            }
        }
        Text {
            objectName: "removeBackgroundNoPerson"
            visible: text !== ""
            Layout.fillWidth: true
            text: sheet.model_.noPersonText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.orange
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        RowLayout {
            visible: sheet.model_.hasEdit && sheet.model_.duration > 0
            Layout.fillWidth: true
            spacing: 10
            Symbol { name: "film"; color: Theme.secondary; size: Theme.caption }
            Slider {
                id: timeSlider
                objectName: "removeBackgroundTime"
                Accessible.name: "Preview time"
                Layout.fillWidth: true
                from: sheet.model_.timeLower
                to: sheet.model_.timeUpper
                value: sheet.model_.at
                onMoved: sheet.model_.at = value
            }
            Text {
                Layout.minimumWidth: 48
                horizontalAlignment: Text.AlignRight
                text: sheet.model_.at.toFixed(1) + " s"
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
            }
        }
        Note {
            visible: sheet.model_.hasEdit && sheet.model_.duration > 0
            Layout.fillWidth: true
            text: "Drag across the picture to compare. Captions and graphics aren't in the preview; they stay in the video."
        }
    }

    component VideoSection: ColumnLayout {
        spacing: 8
        Heading { text: "Video" }
        AbstractButton {
            id: picker
            objectName: "removeBackgroundVideo"
            Layout.fillWidth: true
            enabled: sheet.model_.videos.length > 0
            Accessible.role: Accessible.ComboBox
            Accessible.name: "Video: " + sheet.model_.targetTitle
            focusPolicy: Qt.StrongFocus
            padding: 10
            onClicked: videoMenu.popup(picker, 0, picker.height)
            background: Field {}
            contentItem: RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: sheet.model_.targetTitle
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                }
                Symbol { name: "chevron.up.chevron.down"; color: Theme.secondary; size: Theme.caption }
            }
            KMenu {
                id: videoMenu
                objectName: "removeBackgroundVideoMenu"
                Repeater {
                    model: sheet.model_.videos
                    KMenuItem {
                        required property var modelData
                        objectName: "removeBackgroundVideo." + modelData.name
                        text: modelData.title
                        Accessible.name: modelData.title
                        onTriggered: sheet.model_.target = modelData.name
                    }
                }
            }
        }
        Field {
            visible: sheet.model_.hasRemovals
            Layout.fillWidth: true
            implicitHeight: status.implicitHeight + 20
            RowLayout {
                id: status
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10
                Symbol { name: "checkmark.circle.fill"; color: Theme.accent }
                Text {
                    objectName: "removeBackgroundStatus"
                    Layout.fillWidth: true
                    text: sheet.model_.removedText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    component BehindSection: ColumnLayout {
        readonly property var kinds: [
            { kind: "color", name: "Color", glyph: "\u25CF" },
            { kind: "blur", name: "Blur", glyph: "\u25C9" },
            { kind: "gradient", name: "Gradient", glyph: "\u25D0" },
            { kind: "pattern", name: "Pattern", glyph: "\u25A6" },
            { kind: "photo", name: "Photo", glyph: "\u25A7" },
        ]
        readonly property var swatches: [
            { name: "Blue", c: Qt.rgba(0.18, 0.42, 1.0, 1) }, { name: "Green", c: Qt.rgba(0.1, 0.72, 0.4, 1) },
            { name: "Pink", c: Qt.rgba(1.0, 0.36, 0.62, 1) }, { name: "Yellow", c: Qt.rgba(1.0, 0.8, 0.1, 1) },
            { name: "Black", c: Qt.rgba(0, 0, 0, 1) }, { name: "White", c: Qt.rgba(1, 1, 1, 1) },
        ]
        readonly property var presets: [
            { name: "Sunset", top: Qt.rgba(1.0, 0.48, 0.35, 1), bottom: Qt.rgba(0.48, 0.36, 1.0, 1) },
            { name: "Sea", top: Qt.rgba(0.2, 0.85, 0.95, 1), bottom: Qt.rgba(0.15, 0.3, 0.85, 1) },
            { name: "Peach", top: Qt.rgba(1.0, 0.85, 0.4, 1), bottom: Qt.rgba(1.0, 0.4, 0.55, 1) },
            { name: "Night", top: Qt.rgba(0.12, 0.12, 0.16, 1), bottom: Qt.rgba(0.35, 0.2, 0.5, 1) },
        ]
        function hex(c) { return sheet.model_.hex(c) }
        spacing: 8
        Heading { text: "Behind you" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: parent.parent.kinds
                AbstractButton {
                    id: chip
                    required property var modelData
                    readonly property bool on: sheet.model_.kind === modelData.kind
                    objectName: "removeBackgroundKind." + modelData.kind
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.name
                    Accessible.checkable: true
                    Accessible.checked: on
                    focusPolicy: Qt.StrongFocus
                    topPadding: 10
                    bottomPadding: 10
                    onClicked: sheet.model_.kind = modelData.kind
                    background: Rectangle {
                        radius: 12
                        color: chip.on ? Theme.gold : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)
                    }
                    contentItem: ColumnLayout {
                        spacing: 5
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: chip.modelData.glyph
                            color: chip.on ? "black" : Theme.text
                            font.pixelSize: 17
                        }
                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            Layout.maximumWidth: chip.availableWidth
                            text: chip.modelData.name
                            textFormat: Text.PlainText
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: Math.round(Theme.caption * 0.8)
                            color: chip.on ? "black" : Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.caption
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
        }
        // Colour
        RowLayout {
            visible: sheet.model_.kind === "color"
            spacing: 8
            Repeater {
                model: parent.parent.swatches
                Swatch {
                    required property var modelData
                    name: modelData.name
                    fill: modelData.c
                    current: hex(modelData.c) === hex(sheet.model_.color)
                    onClicked: sheet.model_.color = modelData.c
                }
            }
        }
        ColourRow {
            visible: sheet.model_.kind === "color"
            label: "Color"
            value: sheet.model_.color
            onPicked: (c) => { sheet.model_.color = c }
        }
        // Blur
        Text {
            visible: sheet.model_.kind === "blur"
            Layout.fillWidth: true
            text: "Your own background, softly blurred, so you stand out."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.footnote
        }
        // Gradient
        RowLayout {
            visible: sheet.model_.kind === "gradient"
            spacing: 8
            Repeater {
                model: parent.parent.presets
                Swatch {
                    required property var modelData
                    name: modelData.name
                    fill: modelData.top
                    fillBottom: modelData.bottom
                    onClicked: { sheet.model_.top = modelData.top; sheet.model_.bottom = modelData.bottom }
                }
            }
        }
        ColourRow {
            visible: sheet.model_.kind === "gradient"
            label: "Top"
            value: sheet.model_.top
            onPicked: (c) => { sheet.model_.top = c }
        }
        ColourRow {
            visible: sheet.model_.kind === "gradient"
            label: "Bottom"
            value: sheet.model_.bottom
            onPicked: (c) => { sheet.model_.bottom = c }
        }
        // Pattern
        RowLayout {
            visible: sheet.model_.kind === "pattern"
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: [["Grid", "grid"], ["Dots", "dots"], ["Lines", "lines"], ["Paper", "paper"]]
                KButton {
                    required property var modelData
                    objectName: "removeBackgroundPattern." + modelData[1]
                    Layout.fillWidth: true
                    implicitHeight: 34
                    text: modelData[0]
                    fontSize: Theme.footnote
                    kind: sheet.model_.pattern === modelData[1] ? "primary" : "card"
                    Accessible.checkable: true
                    Accessible.checked: sheet.model_.pattern === modelData[1]
                    onClicked: sheet.model_.pattern = modelData[1]
                }
            }
        }
        ColourRow {
            visible: sheet.model_.kind === "pattern" && sheet.model_.pattern !== "paper"
            label: "Color"
            value: sheet.model_.patternGround
            onPicked: (c) => { sheet.model_.patternGround = c }
        }
        // Photo
        AbstractButton {
            id: photoButton
            visible: sheet.model_.kind === "photo"
            objectName: "removeBackgroundPhoto"
            Layout.fillWidth: true
            Accessible.role: Accessible.Button
            Accessible.name: sheet.model_.hasPhoto ? "Change photo" : "Choose a photo"
            focusPolicy: Qt.StrongFocus
            padding: 10
            onClicked: photoDialog.open()
            background: Field {}
            contentItem: RowLayout {
                spacing: 10
                Item {
                    implicitWidth: 44; implicitHeight: 44
                    Image {
                        anchors.fill: parent
                        visible: sheet.model_.hasPhoto
                        source: sheet.model_.photoFile
                        sourceSize: Qt.size(88, 88)
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                    }
                    Symbol {
                        anchors.centerIn: parent
                        visible: !sheet.model_.hasPhoto
                        name: "photo.on.rectangle"
                        size: 26
                        color: Theme.secondary
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: sheet.model_.hasPhoto ? "Change photo" : "Choose a photo"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                }
            }
            FileDialog {
                id: photoDialog
                title: "Choose a photo"
                nameFilters: ["Pictures (*.jpg *.jpeg *.png *.webp *.heic *.bmp *.gif *.tif *.tiff)", "All files (*)"]
                onAccepted: sheet.model_.loadPhoto(selectedFile)
            }
        }
        Note {
            visible: sheet.model_.kind === "photo"
            Layout.fillWidth: true
            text: "It goes into the video's media, filling the frame behind you."
        }
    }

    component WhenSection: ColumnLayout {
        spacing: 8
        Heading { text: "When" }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: [["Whole video", true], ["A part", false]]
                KButton {
                    required property var modelData
                    objectName: "removeBackgroundWhen." + modelData[0]
                    Layout.fillWidth: true
                    implicitHeight: 34
                    text: modelData[0]
                    fontSize: Theme.footnote
                    kind: sheet.model_.whole === modelData[1] ? "primary" : "card"
                    Accessible.checkable: true
                    Accessible.checked: sheet.model_.whole === modelData[1]
                    onClicked: sheet.model_.whole = modelData[1]
                }
            }
        }
        Field {
            visible: !sheet.model_.whole && sheet.model_.duration > 0
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 20
            ColumnLayout {
                id: rows
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8
                Repeater {
                    model: ["From", "To"]
                    RowLayout {
                        required property string modelData
                        spacing: 10
                        Text {
                            Layout.preferredWidth: 40
                            text: modelData
                            textFormat: Text.PlainText
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.footnote
                        }
                        Slider {
                            objectName: "removeBackgroundRange." + modelData
                            Accessible.name: modelData
                            Layout.fillWidth: true
                            from: 0
                            to: sheet.model_.sliderUpper
                            value: modelData === "From" ? sheet.model_.from : sheet.model_.to
                            onMoved: {
                                if (modelData === "From") sheet.model_.from = value
                                else sheet.model_.to = value
                            }
                        }
                        Text {
                            Layout.minimumWidth: 48
                            horizontalAlignment: Text.AlignRight
                            text: (modelData === "From" ? sheet.model_.from : sheet.model_.to).toFixed(1) + " s"
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.footnote
                        }
                    }
                }
            }
        }
    }

    component Actions: ColumnLayout {
        spacing: 12
        CopyableError {
            objectName: "removeBackgroundProblem"
            Layout.fillWidth: true
            visible: sheet.model_.problem !== ""
            text: sheet.model_.problem
        }
        KButton {
            objectName: "removeBackgroundApply"
            Layout.fillWidth: true
            kind: "primary"
            radius: height / 2
            text: sheet.model_.applying ? "Applying\u2026" : "Apply"
            enabled: sheet.model_.canApply
            opacity: sheet.model_.applyDimmed ? 0.5 : 1
            onClicked: sheet.model_.apply(false)
        }
        KButton {
            objectName: "removeBackgroundUndo"
            visible: sheet.model_.hasRemovals
            Layout.fillWidth: true
            kind: "card"
            radius: height / 2
            fontSize: Theme.subheadline
            text: "Put the background back"
            enabled: !sheet.model_.applying
            onClicked: sheet.model_.apply(true)
        }
        Note {
            Layout.fillWidth: true
            text: "You're cut out on this computer, frame by frame. Full-screen B-roll shows as it is. The video re-renders when you apply."
        }
    }

    contentItem: FocusScope {
        objectName: "removeBackgroundPage"
        readonly property var model_: sheet.model_
        focus: true
        Keys.onEscapePressed: sheet.close()
        Keys.onReturnPressed: { if (sheet.model_.canApply) sheet.model_.apply(false) }
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Text {
                    Layout.fillWidth: true
                    text: "Remove background"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                KButton {
                    objectName: "removeBackgroundDone"
                    kind: "link"
                    text: "Done"
                    fontSize: Theme.body
                    onClicked: sheet.close()
                }
            }
            // Wide: the picture and the actions on the left, the choices on the right; narrow: one column.
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: sheet.wide ? wideBody : narrowBody
            }
        }
    }

    Component {
        id: wideBody
        RowLayout {
            spacing: 20
            ScrollView {
                Layout.preferredWidth: 360
                Layout.fillHeight: true
                Layout.leftMargin: 16
                Layout.bottomMargin: 16
                contentWidth: 360
                ColumnLayout {
                    width: 360
                    spacing: 16
                    // 470 high where the sheet has the room; less in a small window, so that Apply stays in view.
                    CompareBlock {
                        Layout.fillWidth: true
                        boxHeight: Math.max(200, Math.min(470, sheet.height - (sheet.model_.hasRemovals ? 360 : 290)))
                    }
                    Actions { Layout.fillWidth: true }
                }
            }
            ScrollView {
                id: choices
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                contentWidth: availableWidth
                ColumnLayout {
                    width: choices.availableWidth
                    spacing: 18
                    VideoSection { Layout.fillWidth: true }
                    BehindSection { Layout.fillWidth: true }
                    WhenSection { Layout.fillWidth: true }
                }
            }
        }
    }
    Component {
        id: narrowBody
        ScrollView {
            id: narrow
            contentWidth: availableWidth
            ColumnLayout {
                x: 16
                width: narrow.availableWidth - 32
                spacing: 18
                CompareBlock { Layout.fillWidth: true; boxHeight: 380 }
                VideoSection { Layout.fillWidth: true }
                BehindSection { Layout.fillWidth: true }
                WhenSection { Layout.fillWidth: true }
                Actions { Layout.fillWidth: true }
            }
        }
    }
}
