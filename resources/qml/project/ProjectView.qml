// The screen of one video: the header (back, the renamable title, settings and chat), the getting-started
// card or the tab area (wide: the plan in its own column; narrow: three swiped pages), the chat as a side
// panel or a sheet, the media viewer, the pickers, and drops of files anywhere on it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Item {
    id: root
    required property var screen

    objectName: "projectView"
    onWidthChanged: if (screen) screen.width = width
    Component.onCompleted: screen.width = width

    function openAddMenu(anchor) {
        addMenu.parent = anchor
        addMenu.popup(anchor, 0, anchor.height)
    }

    Rectangle { anchors.fill: parent; color: Theme.background }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // Header.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                SymbolCircle {
                    id: back
                    objectName: "backButton"
                    visible: root.screen.hasBack
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.bottom: parent.bottom
                    symbol: "\u2039"
                    Accessible.name: "All videos"
                    onClicked: root.screen.goHome()
                }
                Text {
                    id: title
                    objectName: "projectTitle"
                    visible: !root.screen.renaming
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: back.visible ? 66 : 146
                    anchors.rightMargin: 146
                    anchors.verticalCenter: back.verticalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: root.screen.titleText
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    elide: Text.ElideRight
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    MouseArea {
                        anchors.fill: parent
                        onDoubleClicked: root.screen.startRename()
                    }
                }
                TextField {
                    id: nameField
                    objectName: "projectNameField"
                    visible: root.screen.renaming
                    anchors.horizontalCenter: title.horizontalCenter
                    anchors.verticalCenter: back.verticalCenter
                    width: Math.min(title.width, 360)
                    placeholderText: "Video name"
                    Accessible.name: "Video name"
                    horizontalAlignment: TextInput.AlignHCenter
                    text: root.screen.newTitle
                    onTextEdited: root.screen.newTitle = text
                    color: Theme.text
                    placeholderTextColor: Theme.secondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    leftPadding: 12; rightPadding: 12; topPadding: 5; bottomPadding: 5
                    background: Rectangle {
                        radius: height / 2
                        color: Theme.card
                        border.width: 1
                        border.color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.6)
                    }
                    Keys.onEscapePressed: event => { root.screen.cancelRename(); event.accepted = true }
                    onAccepted: root.screen.commitRename()
                    onActiveFocusChanged: if (!activeFocus && root.screen.renaming) root.screen.commitRename()
                    Connections {
                        target: root.screen
                        function onFocusTitle() { nameField.forceActiveFocus(); nameField.selectAll() }
                    }
                }
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: back.verticalCenter
                    spacing: 8
                    SymbolCircle {
                        id: editByHand
                        objectName: "editByHandButton"
                        symbol: "\u2702"
                        Accessible.name: "Edit by hand"
                        onClicked: {
                            editMenu.parent = editByHand
                            editMenu.popup(editByHand, 0, editByHand.height)
                        }
                    }
                    SymbolCircle {
                        objectName: "settingsButton"
                        symbol: "\u2699"
                        Accessible.name: "Video settings"
                        onClicked: settings.open()
                    }
                    SymbolCircle {
                        id: chatButton
                        objectName: "chatButton"
                        symbol: "\u2026"
                        Accessible.name: "Chat with Claude"
                        onClicked: root.screen.showChat = !root.screen.showChat
                        Rectangle {
                            objectName: "workingDot"
                            visible: root.screen.working
                            width: 9; height: 9; radius: 4.5
                            color: Theme.gold
                            x: parent.width - width + 1
                            y: 1
                        }
                    }
                }
            }

            // A write the disk refused: what wasn't saved and a retry. What the screen shows is kept.
            RowLayout {
                objectName: "saveProblemLine"
                visible: root.screen.store.saveProblem !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 6
                spacing: 10
                Text {
                    objectName: "saveProblem"
                    Layout.fillWidth: true
                    text: root.screen.store.saveProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.red
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                KButton {
                    objectName: "saveAgainButton"
                    kind: "link"
                    text: "Try again"
                    onClicked: root.screen.store.saveAgain()
                }
            }

            // What could not be added, until dismissed.
            RowLayout {
                objectName: "importProblemLine"
                visible: root.screen.importProblem !== ""
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 6
                spacing: 10
                Text {
                    objectName: "importProblem"
                    Layout.fillWidth: true
                    text: root.screen.importProblem
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.red
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.footnote
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                KButton {
                    objectName: "importProblemDismiss"
                    kind: "link"
                    text: "Dismiss"
                    onClicked: root.screen.dismissImportProblem()
                }
            }

            // Content.
            Loader {
                id: content
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: root.screen.showGettingStarted ? gettingStarted
                               : root.screen.wide ? wideLayout : narrowLayout
            }
        }

        Rectangle {
            visible: root.screen.sideChat
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.hairline
        }
        ChatSheet {
            visible: root.screen.sideChat
            asPanel: true
            screen: root.screen
            Layout.preferredWidth: 360
            Layout.fillHeight: true
            onCloseRequested: root.screen.showChat = false
        }
    }

    // Nothing on this screen answers the right button, and the pages' flickables would take its press for
    // the start of a drag that never ends: the pages then stopped following the tab bar. It stops here.
    MouseArea {
        objectName: "rightButtonStop"
        anchors.fill: parent
        z: 1
        acceptedButtons: Qt.RightButton
    }

    Component {
        id: gettingStarted
        GettingStarted { screen: root.screen; onAddMedia: anchor => root.openAddMenu(anchor) }
    }

    Component {
        id: planPage
        // The plan tab scrolls by itself.
        Loader {
            id: plan
            objectName: "planTabLoader"
            Component.onCompleted: setSource(Qt.resolvedUrl("../plan/PlanTab.qml"),
                                             { project: root.screen.store, chat: root.screen.chat,
                                               link: root.screen.link })
            Connections {
                target: plan.item
                ignoreUnknownSignals: true
                function onShowMedia() { root.screen.selectTab("media") }
                // The plan's media picker names its sources as the Add Media menu does not.
                function onOpenSource(source) {
                    if (source === "files") root.screen.source = "files"
                    else if (source === "voice") root.screen.source = "recorder"
                }
            }
        }
    }

    Component {
        id: wideLayout
        RowLayout {
            spacing: 0
            Loader {
                Layout.preferredWidth: root.screen.planColumnWidth
                Layout.fillHeight: true
                Layout.topMargin: 10
                sourceComponent: planPage
            }
            Rectangle { Layout.preferredWidth: 1; Layout.fillHeight: true; color: Theme.hairline }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 10
                spacing: 12
                ProjectTabBar {
                    screen: root.screen
                    Layout.fillWidth: true
                    Layout.leftMargin: 20; Layout.rightMargin: 20; Layout.topMargin: 14
                }
                StatusCard {
                    screen: root.screen
                    Layout.fillWidth: true
                    Layout.leftMargin: 20; Layout.rightMargin: 20
                }
                MediaTab {
                    visible: root.screen.currentTab === "media"
                    screen: root.screen
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    onAddMedia: anchor => root.openAddMenu(anchor)
                }
                RenderedTab {
                    visible: root.screen.currentTab !== "media"
                    screen: root.screen
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
        }
    }

    Component {
        id: narrowLayout
        ColumnLayout {
            spacing: 12
            readonly property var order: ["plan", "media", "rendered"]
            ProjectTabBar {
                screen: root.screen
                Layout.fillWidth: true
                Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 10
            }
            StatusCard {
                screen: root.screen
                Layout.fillWidth: true
                Layout.leftMargin: 16; Layout.rightMargin: 16
            }
            SwipeView {
                id: pages
                objectName: "tabPages"
                readonly property int wanted: Math.max(0, parent.order.indexOf(root.screen.currentTab))
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                currentIndex: wanted
                onWantedChanged: settle.restart()
                onCurrentIndexChanged: settle.restart()
                onWidthChanged: settle.restart()
                Loader { sourceComponent: planPage }
                MediaTab { screen: root.screen; inset: 16; onAddMedia: anchor => root.openAddMenu(anchor) }
                RenderedTab { screen: root.screen; inset: 16 }
            }
            // Only a swipe of the person's chooses a tab: the tab of the page it comes to rest on. The view's
            // own moves (the slide to a chosen tab, a relayout in the middle of one) never do.
            Connections {
                target: pages.contentItem
                function onMovementEnded() {
                    const tab = pages.parent.order[pages.currentIndex]
                    if (tab !== root.screen.currentTab) root.screen.tab = tab
                    settle.restart()
                }
            }
            // Whatever cut a slide short, the view comes to rest on the current tab's page.
            Timer {
                id: settle
                interval: 400
                onTriggered: {
                    const view = pages.contentItem
                    if (view.moving) return
                    if (pages.currentIndex !== pages.wanted) pages.setCurrentIndex(pages.wanted)
                    const page = view.itemAtIndex(pages.wanted)
                    if (page && Math.abs(view.contentX - page.x) > 0.5)
                        view.positionViewAtIndex(pages.wanted, ListView.Beginning)
                }
            }
        }
    }

    AddMediaMenu {
        id: addMenu
        cameraAvailable: root.screen.camera.available
        onChosen: source => root.screen.source = source
    }

    MediaPickers { objectName: "mediaPickers"; screen: root.screen }

    // The chat as a sheet when the window is too narrow for the side panel.
    Popup {
        id: chatSheet
        objectName: "chatSheet"
        parent: Overlay.overlay
        visible: root.screen.showChat && !root.screen.sideChat
        modal: false
        focus: visible
        closePolicy: Popup.CloseOnEscape
        x: 0
        width: parent ? parent.width : 400
        height: parent ? Math.round(parent.height * 0.55) : 400
        y: parent ? parent.height - height : 0
        padding: 0
        background: Rectangle { color: Theme.background; radius: Theme.radiusLarge; border.color: Theme.hairline }
        onClosed: root.screen.showChat = false
        contentItem: ChatSheet { screen: root.screen; onCloseRequested: root.screen.showChat = false }
    }

    // The video's settings: the plan's settings sheet, made when first opened.
    Loader {
        id: settings
        objectName: "settingsSheetLoader"
        function open() {
            if (!item)
                setSource(Qt.resolvedUrl("../plan/SettingsSheet.qml"),
                          { project: root.screen.store, chat: root.screen.chat, library: App.library })
            if (item) item.open()
        }
    }

    // The ways to edit the video by hand.
    KMenu {
        id: editMenu
        objectName: "editByHandMenu"
        KMenuItem {
            objectName: "cutByTheWords"
            text: "Cut by the words"
            Accessible.name: text
            onTriggered: transcript.open()
        }
        KMenuItem {
            objectName: "editOnATimeline"
            text: "Edit on a timeline"
            Accessible.name: text
            // Only while the project has an edit: the timeline opens that edit.
            visible: root.screen.store !== null && root.screen.store.hasEdit
            height: visible ? implicitHeight : 0
            onTriggered: handEditor.open()
        }
    }

    // Editing on the timeline, made each time it opens and gone when it closes.
    Loader {
        id: handEditor
        objectName: "handEditorLoader"
        function open() {
            if (item) return
            const made = App.makeHandEditor(root.screen)
            if (!made) return
            setSource(Qt.resolvedUrl("../handedit/HandEditor.qml"), { model: made })
            if (item) item.open()
        }
        Connections {
            target: handEditor.item
            function onClosed() { handEditor.source = "" }
        }
    }

    // Cutting the video by its words, made each time it opens and gone when it closes.
    Loader {
        id: transcript
        objectName: "transcriptLoader"
        function open() {
            if (item) return
            const made = App.makeTranscriptScreen(root.screen)
            if (!made) return
            setSource(Qt.resolvedUrl("../transcript/TranscriptCutView.qml"), { screen: made })
            if (item) item.open()
        }
        Connections {
            target: transcript.item
            function onClosed() { transcript.source = "" }
        }
    }

    // "How it was made" while a history row has it open; dismissed, the row's focus is cleared.
    Loader {
        objectName: "howItWasMadeLoader"
        active: root.screen.howItWasMade !== null
        sourceComponent: HowItWasMadeSheet {
            made: root.screen.howItWasMade
            onClosed: Qt.callLater(() => root.screen.closeStep())
            Component.onCompleted: open()
        }
    }

    MediaViewer {
        id: viewer
        url: root.screen.playing
        visible: root.screen.playing !== ""
        onClosed: root.screen.playing = ""
    }

    // Files dropped anywhere on the screen, the side chat included, are added to the video.
    DropArea {
        id: drop
        objectName: "dropArea"
        anchors.fill: parent
        onEntered: drag => {
            const ok = drag.hasUrls && root.screen.acceptsDrop(drag.urls)
            drag.accepted = ok
            root.screen.dropping = ok
        }
        onExited: root.screen.dropping = false
        onDropped: drop => {
            root.screen.importDropped(drop.urls)
            drop.acceptProposedAction()
        }
    }
    Rectangle {
        objectName: "dropHighlight"
        anchors.fill: parent
        color: Qt.rgba(Theme.gold.r, Theme.gold.g, Theme.gold.b, 0.12)
        border.width: 3
        border.color: Theme.gold
        opacity: root.screen.dropping ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        Rectangle {
            anchors.centerIn: parent
            width: dropText.implicitWidth + 40
            height: dropText.implicitHeight + 24
            radius: height / 2
            color: Theme.card
            Text {
                id: dropText
                anchors.centerIn: parent
                text: "Drop to add to this video"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
        }
    }
}
