// The first-run story: the user's first name, then the tour of three pages.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Rectangle {
    id: root

    readonly property var model: App.makeOnboarding()

    objectName: "onboarding"
    color: Theme.background
    Component.onCompleted: {
        Captions.refreshNow()  // the captions page shows the catalog's samples
        model.prefillName()
        nameField.forceActiveFocus()
    }

    // The name stage.
    ColumnLayout {
        objectName: "nameStage"
        visible: root.model.stage === "name"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 16
        Text {
            Layout.fillWidth: true
            text: "What's your name?"
            horizontalAlignment: Text.AlignHCenter
            color: Theme.ink
            font.family: Theme.fontFamily
            font.pixelSize: Theme.title
            font.bold: true
        }
        Text {
            Layout.fillWidth: true
            text: "So Kestro knows what to call you."
            horizontalAlignment: Text.AlignHCenter
            color: Theme.secondary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
        }
        KField {
            id: nameField
            objectName: "firstNameField"
            Layout.fillWidth: true
            placeholderText: "First name"
            font.pixelSize: 20
            text: root.model.nameDraft
            onTextEdited: root.model.nameDraft = text
            Keys.onReturnPressed: root.model.submitName()
            Keys.onEnterPressed: root.model.submitName()
        }
        KButton {
            objectName: "continueButton"
            Layout.fillWidth: true
            text: "Continue"
            radius: Theme.radiusLarge
            onClicked: root.model.submitName()
        }
        KButton {
            objectName: "skipNameButton"
            Layout.alignment: Qt.AlignHCenter
            kind: "link"
            text: "Skip"
            contentItem: Text { text: "Skip"; color: Theme.secondary; font.family: Theme.fontFamily; font.pixelSize: Theme.subheadline; font.weight: Font.DemiBold }
            onClicked: root.model.submitName()
        }
    }

    // The tour stage.
    Item {
        objectName: "tourStage"
        visible: root.model.stage === "tour"
        anchors.fill: parent

        KButton {
            objectName: "skipTourButton"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 8
            anchors.rightMargin: 22
            visible: !root.model.isLast
            kind: "link"
            text: "Skip"
            onClicked: root.model.finish(false)
        }
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 620)
            spacing: 18
            SwipeView {
                id: pages
                objectName: "tourPages"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(root.height * 0.55, 420)
                clip: true
                currentIndex: root.model.page
                onCurrentIndexChanged: root.model.page = currentIndex
                Repeater {
                    model: root.model.pages
                    ColumnLayout {
                        required property var modelData
                        required property int index
                        spacing: 14
                        Rectangle {
                            id: sceneFrame
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            radius: 24
                            color: Theme.card
                            border.color: Theme.hairline
                            clip: true
                            readonly property int pageIndex: parent.index
                            readonly property bool showing: pages.currentIndex === pageIndex && root.visible
                            Loader {
                                anchors.centerIn: parent
                                // The scenes are drawn at a fixed size and scaled to the frame.
                                scale: Math.min(1, sceneFrame.width / 420, sceneFrame.height / 440)
                                width: 420
                                height: 440
                                sourceComponent: sceneFrame.pageIndex === 0 ? rawScene
                                               : sceneFrame.pageIndex === 2 ? aiScene : null
                            }
                            // The wall takes the whole frame.
                            Loader {
                                anchors.fill: parent
                                active: sceneFrame.pageIndex === 1
                                sourceComponent: captionsScene
                            }
                            Component { id: rawScene; RawToReel { active: sceneFrame.showing } }
                            Component { id: aiScene; BringYourAI { active: sceneFrame.showing } }
                            Component { id: captionsScene; CaptionsWall { active: sceneFrame.showing } }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: parent.modelData.title
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 26
                            font.bold: true
                        }
                        Text {
                            Layout.fillWidth: true
                            text: parent.modelData.body
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body
                        }
                    }
                }
            }
            PageIndicator {
                Layout.alignment: Qt.AlignHCenter
                count: 3
                currentIndex: root.model.page
            }
            KButton {
                objectName: "tourMainButton"
                Layout.fillWidth: true
                text: root.model.mainText
                radius: Theme.radiusLarge
                onClicked: root.model.advanceTour()
            }
            KButton {
                objectName: "lookAroundButton"
                Layout.alignment: Qt.AlignHCenter
                kind: "link"
                text: "Look around first"
                opacity: root.model.isLast ? 1 : 0
                enabled: root.model.isLast
                onClicked: root.model.finish(false)
            }
        }
    }
}
