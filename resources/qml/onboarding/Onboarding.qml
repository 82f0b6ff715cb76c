// The first run: the user's first name, a short story that greets them by it, then the tour of three
// pages, over the drifting glow.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Item {
    id: root

    readonly property var model: App.makeOnboarding()

    objectName: "onboarding"
    Component.onCompleted: {
        Captions.refreshNow()  // the captions page shows the catalog's samples
        model.prefillName()
        nameField.forceActiveFocus()
    }

    Glow { anchors.fill: parent }

    // The name stage.
    ColumnLayout {
        objectName: "nameStage"
        opacity: root.model.stage === "name" ? 1 : 0
        visible: opacity > 0
        enabled: root.model.stage === "name"
        Behavior on opacity { NumberAnimation { duration: 500; easing.type: Easing.InOutQuad } }
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 460)
        spacing: 16
        PersonIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            cutout: Theme.background
        }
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

    StoryStage {
        objectName: "storyStage"
        model: root.model
        anchors.fill: parent
        anchors.leftMargin: Math.max(0, (parent.width - 620) / 2)
        anchors.rightMargin: anchors.leftMargin
        opacity: root.model.stage === "story" ? 1 : 0
        visible: opacity > 0
        enabled: root.model.stage === "story"
        Behavior on opacity { NumberAnimation { duration: 550; easing.type: Easing.InOutQuad } }
    }

    // The tour stage.
    Item {
        id: tour
        objectName: "tourStage"
        opacity: root.model.stage === "tour" ? 1 : 0
        visible: opacity > 0
        enabled: root.model.stage === "tour"
        Behavior on opacity { NumberAnimation { duration: 600; easing.type: Easing.InOutQuad } }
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
            contentItem: Text { text: "Skip"; color: Theme.secondary; font.family: Theme.fontFamily; font.pixelSize: Theme.subheadline; font.weight: Font.DemiBold }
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
                            readonly property bool showing: pages.currentIndex === pageIndex && root.visible && tour.enabled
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
            // The page dots: the selected one a gold capsule, the others faint ink, in either theme.
            Row {
                objectName: "pageDots"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 18
                Layout.bottomMargin: 18
                spacing: 6
                Accessible.role: Accessible.StaticText
                Accessible.name: "Page " + (root.model.page + 1) + " of 3"
                Repeater {
                    model: 3
                    Rectangle {
                        required property int index
                        readonly property bool selected: index === root.model.page
                        width: selected ? 18 : 6
                        height: 6
                        radius: 3
                        color: selected ? Theme.gold : Qt.rgba(Theme.ink.r, Theme.ink.g, Theme.ink.b, 0.25)
                        Behavior on width { SpringAnimation { spring: 5; damping: 1; epsilon: 0.25 } }
                        Behavior on color { ColorAnimation { duration: 300 } }
                    }
                }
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
