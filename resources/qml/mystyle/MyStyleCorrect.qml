// The correction of one row of the learned style: that row's controls, prefilled from the card. Save
// sends the correction; Cancel, Escape or a click outside send nothing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../home"
import "../plan" as Plan

Sheet {
    id: sheet

    property string row
    property var model
    property var values: ({})

    objectName: "myStyleCorrect"
    onAboutToShow: values = model.correctionValues()

    function set(key, value) {
        const v = Object.assign({}, values)
        v[key] = value
        values = v
    }

    // A choice among a few options, shown as a row of chips; a value that matches none selects none.
    component Choice: ColumnLayout {
        id: choice
        property string label
        property string key
        property var options: []  // [label, value] pairs
        Layout.fillWidth: true
        spacing: 6
        Text { text: choice.label; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.body }
        WrapLayout {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: choice.options
                Button {
                    id: option
                    required property var modelData
                    readonly property bool selected: sheet.values[choice.key] === modelData[1]
                    objectName: "choice-" + choice.key + "-" + modelData[1]
                    text: modelData[0]
                    Accessible.name: choice.label + " " + modelData[0]
                    Accessible.checked: selected
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 6
                    bottomPadding: 6
                    contentItem: Text {
                        text: option.text
                        color: option.selected ? "black" : Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.footnote
                        font.weight: Font.DemiBold
                    }
                    background: Rectangle { radius: height / 2; color: option.selected ? Theme.gold : Theme.fieldFill }
                    onClicked: sheet.set(choice.key, modelData[1])
                }
            }
        }
    }
    component Stepper: RowLayout {
        id: stepper
        property string label
        property string key
        property real from
        property real to
        property real step
        Layout.fillWidth: true
        Text { objectName: "stepper-" + stepper.key; text: stepper.label; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.body; Layout.fillWidth: true }
        KButton {
            objectName: "less-" + stepper.key
            kind: "card"; text: "\u2212"; Accessible.name: "Less " + stepper.key; implicitWidth: 44; implicitHeight: 36
            onClicked: sheet.set(stepper.key, Math.max(stepper.from, Math.round((sheet.values[stepper.key] - stepper.step) / stepper.step) * stepper.step))
        }
        KButton {
            objectName: "more-" + stepper.key
            kind: "card"; text: "+"; Accessible.name: "More " + stepper.key; implicitWidth: 44; implicitHeight: 36
            onClicked: sheet.set(stepper.key, Math.min(stepper.to, Math.round((sheet.values[stepper.key] + stepper.step) / stepper.step) * stepper.step))
        }
    }
    component Toggle: RowLayout {
        id: toggle
        property string label
        property string key
        Layout.fillWidth: true
        Text { text: toggle.label; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.body; Layout.fillWidth: true }
        KSwitch {
            objectName: "toggle-" + toggle.key
            text: toggle.label
            checked: !!sheet.values[toggle.key]
            onToggled: sheet.set(toggle.key, checked)
        }
    }

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: saveButton.clicked()
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 14
            RowLayout {
                Layout.fillWidth: true
                KButton { objectName: "correctionCancel"; kind: "link"; text: "Cancel"; fontSize: Theme.body; onClicked: sheet.close() }
                Text {
                    Layout.fillWidth: true
                    text: sheet.model ? sheet.model.correctionTitle(sheet.row) : ""
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                KButton {
                    id: saveButton
                    objectName: "correctionSave"
                    kind: "link"
                    text: "Save"
                    fontSize: Theme.body
                    onClicked: {
                        sheet.model.saveCorrection(sheet.row, sheet.values)
                        sheet.close()
                    }
                }
            }
            ColumnLayout {
                visible: sheet.row === "pace"
                Layout.fillWidth: true
                Stepper { key: "shot"; from: 0.6; to: 8.0; step: 0.2; label: "About " + Number(sheet.values.shot || 0).toFixed(1) + " seconds a shot" }
                Choice { key: "trim"; label: "Trim"; options: [["Tight", "tight"], ["Loose", "loose"]] }
                Choice { key: "zoom"; label: "Camera"; options: [["Still", "none"], ["Punch", "punch"], ["Pulse", "pulse"], ["Push", "push"], ["Drift", "drift"]] }
            }
            ColumnLayout {
                visible: sheet.row === "color"
                Layout.fillWidth: true
                Toggle { key: "camera"; label: "Looks like the camera" }
                Stepper {
                    visible: !sheet.values.camera
                    key: "exposure"; from: -1.5; to: 1.5; step: 0.1
                    label: "Exposure " + ((sheet.values.exposure || 0) >= 0 ? "+" : "") + Number(sheet.values.exposure || 0).toFixed(1)
                }
                Stepper {
                    visible: !sheet.values.camera
                    key: "contrast"; from: 0.75; to: 1.35; step: 0.05
                    label: "Contrast " + Number(sheet.values.contrast || 0).toFixed(2)
                }
            }
            Text {
                visible: sheet.row === "type"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Type follows the caption look. Change it from the Captions row."
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
            }
            Choice {
                visible: sheet.row === "layout"
                key: "layout"; label: "Layout"
                options: [["Full frame", "full"], ["Speaker in a frame", "speaker"], ["Split, top", "top"], ["Card", "card"], ["Picture in picture", "pip"]]
            }
            ColumnLayout {
                visible: sheet.row === "music"
                Layout.fillWidth: true
                Toggle { key: "music"; label: "Music under the voice" }
                Choice { key: "weight"; label: "Sound effects"; options: [["None", "none"], ["Light", "light"], ["On the cuts and titles", "cuts"]] }
            }
            TextArea {
                objectName: "voiceField"
                visible: sheet.row === "voice"
                Layout.fillWidth: true
                placeholderText: "How you talk"
                Accessible.name: "How you talk"
                wrapMode: TextArea.Wrap
                text: sheet.values.voice || ""
                onTextChanged: if (activeFocus) sheet.set("voice", text)
                color: Theme.text
                font.family: Theme.fontFamily
            }
            Item { Layout.fillHeight: true }
        }
    }
}
