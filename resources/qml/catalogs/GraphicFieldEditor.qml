// The editor of one field of a graphics template, by its kind: a photo chooser, a colour well, a slider (a
// number with bounds) or a number field, a switch, a font menu, a growing text box or a line of text. Each
// reads and writes the template editor's text (or picture) under the field's key.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtCore
import Kestrune
import "../components"
import "../home"

ColumnLayout {
    id: editor

    property var field: ({})
    property GraphicDetailModel detail

    readonly property string key: field.key || ""
    readonly property string kind: field.kind || ""
    readonly property string value: detail && detail.texts[key] !== undefined ? detail.texts[key] : ""
    readonly property bool bounded: kind === "number" && field.min !== undefined && field.max !== undefined
    readonly property color boxFill: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.06)

    spacing: 8

    Text {
        Layout.fillWidth: true
        text: editor.field.label || ""
        textFormat: Text.PlainText
        color: Theme.secondary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        font.weight: Font.DemiBold
    }

    Loader {
        Layout.fillWidth: true
        sourceComponent: editor.kind === "image" ? pictureEditor
                       : editor.kind === "color" ? colourEditor
                       : editor.bounded ? sliderEditor
                       : editor.kind === "boolean" ? switchEditor
                       : editor.kind === "font" ? fontEditor
                       : editor.kind === "multiline" ? multilineEditor : lineEditor
    }

    component Box: Rectangle {
        default property alias content: inner.data
        implicitHeight: inner.implicitHeight + 20
        radius: 10
        color: editor.boxFill
        Item {
            id: inner
            x: 10
            y: 10
            width: parent.width - 20
            implicitHeight: childrenRect.height
        }
    }

    Component {
        id: lineEditor
        TextField {
            objectName: "graphicField." + editor.key
            Accessible.name: editor.field.label || editor.key
            placeholderText: editor.field.label || ""
            text: editor.value
            inputMethodHints: editor.kind === "number" ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
            color: Theme.text
            placeholderTextColor: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            selectByMouse: true
            padding: 10
            background: Rectangle {
                radius: 10
                color: editor.boxFill
                border.width: parent.activeFocus ? 1 : 0
                border.color: Theme.accent
            }
            onTextEdited: editor.detail.setText(editor.key, text)
        }
    }
    Component {
        id: multilineEditor
        TextArea {
            objectName: "graphicField." + editor.key
            Accessible.name: editor.field.label || editor.key
            placeholderText: editor.field.label || ""
            text: editor.value
            wrapMode: TextEdit.Wrap
            color: Theme.text
            placeholderTextColor: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            selectByMouse: true
            padding: 10
            readonly property real lineHeight: font.pixelSize * 1.3
            implicitHeight: Math.max(2 * lineHeight, Math.min(8 * lineHeight, contentHeight)) + topPadding + bottomPadding
            background: Rectangle {
                radius: 10
                color: editor.boxFill
                border.width: parent.activeFocus ? 1 : 0
                border.color: Theme.accent
            }
            onTextChanged: if (text !== editor.value) editor.detail.setText(editor.key, text)
        }
    }
    Component {
        id: sliderEditor
        Box {
            RowLayout {
                width: parent.width
                spacing: 12
                Slider {
                    id: slider
                    objectName: "graphicField." + editor.key
                    Accessible.name: editor.field.label || editor.key
                    Layout.fillWidth: true
                    from: editor.field.min
                    to: editor.detail.sliderTo(editor.key)
                    stepSize: editor.field.step > 0 ? editor.field.step : 0
                    snapMode: stepSize > 0 ? Slider.SnapAlways : Slider.NoSnap
                    value: { editor.value; return editor.detail.sliderValue(editor.key) }
                    palette.dark: Theme.gold
                    onMoved: editor.detail.setText(editor.key, editor.detail.sliderText(editor.key, value))
                }
                Text {
                    Layout.minimumWidth: 44
                    horizontalAlignment: Text.AlignRight
                    text: editor.detail.sliderText(editor.key, slider.value)
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                }
            }
        }
    }
    Component {
        id: switchEditor
        Box {
            RowLayout {
                width: parent.width
                Text {
                    Layout.fillWidth: true
                    text: editor.value === "true" ? "On" : "Off"
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                }
                KSwitch {
                    objectName: "graphicField." + editor.key
                    text: editor.field.label || editor.key
                    checked: editor.value === "true"
                    onToggled: editor.detail.setText(editor.key, checked ? "true" : "false")
                }
            }
        }
    }
    Component {
        id: fontEditor
        AbstractButton {
            id: fontButton
            objectName: "graphicField." + editor.key
            readonly property string shown: editor.value !== "" ? editor.value : (editor.field["default"] || "Font")
            Accessible.name: (editor.field.label || editor.key) + ": " + shown
            focusPolicy: Qt.StrongFocus
            padding: 10
            contentItem: RowLayout {
                Text {
                    Layout.fillWidth: true
                    text: fontButton.shown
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
                color: editor.boxFill
                border.width: fontButton.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
            onClicked: fontMenu.popup()
            KMenu {
                id: fontMenu
                Repeater {
                    model: editor.field.options || []
                    KMenuItem {
                        required property string modelData
                        text: modelData
                        onTriggered: editor.detail.setText(editor.key, modelData)
                    }
                }
            }
        }
    }
    Component {
        id: colourEditor
        AbstractButton {
            id: colourButton
            objectName: "graphicField." + editor.key
            readonly property color shown: { editor.value; return editor.detail.colorOf(editor.key) }
            Accessible.name: (editor.field.label || editor.key) + ": " + (editor.value || "")
            focusPolicy: Qt.StrongFocus
            padding: 10
            contentItem: RowLayout {
                spacing: 10
                Rectangle {
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 14
                    color: colourButton.shown
                    border.width: 1
                    border.color: Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.2)
                }
                Text {
                    Layout.fillWidth: true
                    text: editor.value
                    textFormat: Text.PlainText
                    color: Theme.secondary
                    font.family: "monospace"
                    font.pixelSize: Theme.footnote
                }
            }
            background: Rectangle {
                radius: 10
                color: editor.boxFill
                border.width: colourButton.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
            onClicked: {
                colourDialog.selectedColor = shown
                colourDialog.open()
            }
            ColorDialog {
                id: colourDialog
                title: editor.field.label || "Colour"
                onAccepted: editor.detail.setColor(editor.key, selectedColor)
            }
        }
    }
    Component {
        id: pictureEditor
        ColumnLayout {
            spacing: 6
            AbstractButton {
                id: pictureButton
                objectName: "graphicField." + editor.key
                readonly property string picture: editor.detail.pictures[editor.key] || ""
                Layout.fillWidth: true
                Accessible.name: picture !== "" ? "Change photo" : "Choose a photo"
                focusPolicy: Qt.StrongFocus
                padding: 10
                contentItem: RowLayout {
                    spacing: 10
                    Image {
                        visible: pictureButton.picture !== ""
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        source: pictureButton.picture
                        fillMode: Image.PreserveAspectCrop
                        sourceSize: Qt.size(88, 88)
                    }
                    Symbol {
                        visible: pictureButton.picture === ""
                        name: "person.crop.circle"
                        size: 30
                        color: Theme.secondary
                    }
                    Text {
                        Layout.fillWidth: true
                        text: pictureButton.Accessible.name
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                    }
                }
                background: Rectangle {
                    radius: 10
                    color: editor.boxFill
                    border.width: pictureButton.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
                onClicked: pictureDialog.open()
                FileDialog {
                    id: pictureDialog
                    title: "Choose a photo"
                    currentFolder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
                    nameFilters: ["Pictures (*.jpg *.jpeg *.png *.heic *.heif *.webp *.gif *.bmp)"]
                    onAccepted: editor.detail.choosePicture(editor.key, selectedFile)
                }
            }
            Text {
                objectName: "graphicFieldProblem." + editor.key
                visible: text !== ""
                Layout.fillWidth: true
                text: editor.detail.pictureProblems[editor.key] || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.red
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
            }
        }
    }
}
