// The keep-alive test: the test's frames in a 9:16 preview; before a run its mode and sound choice and
// Start test; while it runs what to do, Stop, the latest beat and the summary (read again each time the
// program comes back to the front); an error in either state. Close leaves a running test running.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"
import "../home"

Sheet {
    id: sheet

    required property var spike
    /// Whether the test starts by itself when the screen opens (the launch argument asked for it).
    property bool autoStart: false

    objectName: "keepAliveSheet"
    large: true
    onOpened: {
        if (sheet.autoStart) sheet.spike.startTest()
        content.forceActiveFocus()
    }

    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive && sheet.spike.running) sheet.spike.summarize()
        }
    }

    component Caption: Text {
        Layout.fillWidth: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        spacing: 0
        focus: true
        Keys.onEscapePressed: sheet.close()
        // Return starts the test, as Start test does.
        Keys.onReturnPressed: if (!sheet.spike.running) sheet.spike.startTest()
        Keys.onEnterPressed: if (!sheet.spike.running) sheet.spike.startTest()

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            KButton {
                objectName: "keepAliveClose"
                kind: "link"
                text: "Close"
                fontSize: Theme.body
                onClicked: sheet.close()
            }
            Text {
                Layout.fillWidth: true
                text: "Keep-alive test"
                horizontalAlignment: Text.AlignHCenter
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { implicitWidth: 50 }
        }

        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: stack.implicitHeight + 32
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: stack
                x: 16
                y: 8
                width: flick.width - 32
                spacing: 12

                Rectangle {
                    objectName: "keepAlivePreview"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredHeight: Math.min(360, (stack.width) / 0.5625)
                    Layout.preferredWidth: Layout.preferredHeight * 0.5625
                    radius: 12
                    color: "black"
                    clip: true
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Test preview"
                    StillPicture {
                        anchors.fill: parent
                        anchors.margins: 2
                        image: sheet.spike.frame
                    }
                }

                // Before a run: the mode, the sound, and Start.
                ColumnLayout {
                    visible: !sheet.spike.running
                    Layout.fillWidth: true
                    spacing: 10
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 0
                        Accessible.role: Accessible.PageTabList
                        Accessible.name: "Mode"
                        Repeater {
                            model: [{ mode: "pip", label: "PiP" }, { mode: "nopip", label: "No PiP (control)" }]
                            KButton {
                                required property var modelData
                                objectName: "keepAliveMode-" + modelData.mode
                                kind: sheet.spike.mode === modelData.mode ? "dark" : "card"
                                implicitHeight: 36
                                radius: Theme.radiusSmall
                                fontSize: Theme.subheadline
                                text: modelData.label
                                checkable: true
                                checked: sheet.spike.mode === modelData.mode
                                Accessible.role: Accessible.RadioButton
                                Accessible.checked: checked
                                onClicked: sheet.spike.mode = modelData.mode
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: "Mix with other audio"
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body
                        }
                        KSwitch {
                            objectName: "keepAliveMix"
                            text: "Mix with other audio"
                            checked: sheet.spike.mixWithOthers
                            onToggled: sheet.spike.mixWithOthers = checked
                        }
                    }
                    KButton {
                        objectName: "keepAliveStart"
                        Layout.fillWidth: true
                        text: "Start test"
                        onClicked: sheet.spike.startTest()
                    }
                }

                // While it runs.
                ColumnLayout {
                    visible: sheet.spike.running
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        text: "Now leave the app (or open Claude), then come back to read the summary."
                        wrapMode: Text.Wrap
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                    }
                    KButton {
                        objectName: "keepAliveStop"
                        kind: "card"
                        text: "Stop"
                        contentItem: Text { text: parent.text; color: Theme.red; font.family: Theme.fontFamily; font.pixelSize: Theme.headline; font.weight: Font.DemiBold; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                        onClicked: sheet.spike.stopTest()
                    }
                    Text {
                        objectName: "keepAliveLast"
                        Layout.fillWidth: true
                        text: sheet.spike.last
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        color: Theme.text
                        font.family: "monospace"
                        font.pixelSize: Theme.caption
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Repeater {
                        model: sheet.spike.summary
                        Caption {
                            required property string modelData
                            objectName: "keepAliveSummaryLine"
                            text: modelData
                        }
                    }
                }

                Caption {
                    objectName: "keepAliveError"
                    visible: text !== ""
                    text: sheet.spike.error
                    color: Theme.red
                }
            }
        }
    }
}
