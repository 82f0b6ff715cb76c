// Edit by hand on a timeline: the timeline editor's page in a web view of its own (an off-the-record profile
// made with the sheet, so nothing the page keeps outlives the visit), under a bar with Cancel and Save. A cover
// says the editor is opening, or why it could not, with "Try again". Return or Ctrl+S saves (Return only while
// the page does not have the keys); Escape with changes asks before they go. `model` is the visit
// (HandEditorModel); the sheet releases it when it has closed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtWebEngine
import Kestrune
import "../components"

Sheet {
    id: sheet

    required property var model
    // Edits that cannot be kept yet, shown before saving; the sheet asks while it has some.
    property var confirm: []
    property bool savedOffline: false
    property bool confirmDiscard: false

    objectName: "handEditorSheet"
    large: true
    width: parent ? parent.width - 32 : 1100
    height: parent ? parent.height - 32 : 800
    closePolicy: Popup.NoAutoClose
    onClosed: model.release()

    function saveEdit(force) { if (model.opened && !model.saving) model.save(force) }
    function leave() {
        if (confirm.length > 0 || savedOffline || model.problem !== "") return
        if (model.edited && model.opened) confirmDiscard = true
        else sheet.close()
    }

    Connections {
        target: sheet.model
        function onSaved(outcome, notKept) {
            if (outcome === "done") sheet.close()
            else if (outcome === "savedOffline") sheet.savedOffline = true
            else if (outcome === "notKept") sheet.confirm = notKept
        }
        function onExitedChanged() { if (sheet.model.exited) sheet.close() }
        function onRunScript(script) { view.runJavaScript(script) }
        function onLoadPage(url) { view.url = url }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened && !view.activeFocus && !sheet.confirmDiscard && sheet.confirm.length === 0
        context: Qt.WindowShortcut
        onActivated: sheet.saveEdit(false)
    }
    Shortcut {
        sequences: [StandardKey.Save]
        enabled: sheet.opened
        context: Qt.WindowShortcut
        onActivated: sheet.saveEdit(false)
    }
    Shortcut {
        sequences: ["Escape"]
        enabled: sheet.opened && !sheet.confirmDiscard
        context: Qt.WindowShortcut
        onActivated: sheet.leave()
    }

    WebEngineProfile {
        id: editorProfile
        offTheRecord: true
        httpCacheType: WebEngineProfile.MemoryHttpCache
        persistentCookiesPolicy: WebEngineProfile.NoPersistentCookies
    }
    HandEditorWeb {
        id: web
        objectName: "handEditorWeb"
        model: sheet.model
        profile: editorProfile
        pageUrl: view.url
    }

    contentItem: ColumnLayout {
        spacing: 0

        // The bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            Button {
                objectName: "handEditorCancel"
                text: "Cancel"
                Accessible.name: text
                flat: true
                contentItem: Text {
                    text: "Cancel"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: Theme.accent
                }
                background: Item {}
                onClicked: sheet.close()
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "Edit by hand"
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                color: Theme.text
            }
            Item { Layout.fillWidth: true }
            LookToggle {
                objectName: "handEditorLook"
                Layout.rightMargin: 12
                look: sheet.model.look
                enabled: sheet.model.opened
            }
            Button {
                objectName: "handEditorSave"
                text: sheet.model.saving ? "Saving…" : "Save"
                Accessible.name: text
                enabled: sheet.model.opened && !sheet.model.saving
                flat: true
                contentItem: Text {
                    text: parent.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    font.weight: Font.DemiBold
                    color: parent.enabled ? Theme.accent : Theme.secondary
                }
                background: Item {}
                onClicked: sheet.saveEdit(false)
            }
        }

        // The editor, always there so that the page loads behind the cover.
        Item {
            objectName: "handEditorArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            Accessible.role: Accessible.Pane
            Accessible.name: "Timeline editor"

            WebEngineView {
                id: view
                objectName: "handEditorView"
                anchors.fill: parent
                profile: editorProfile
                webChannel: web.channel
                backgroundColor: "transparent"
                settings.playbackRequiresUserGesture: false
                settings.localContentCanAccessRemoteUrls: false
                settings.javascriptCanOpenWindows: false
                settings.pluginsEnabled: false
                // The program's theme for the page: set before the page runs, and again on the open page when it
                // changes.
                readonly property bool dark: Theme.dark
                function themeSource() {
                    const theme = dark ? "dark" : "light"
                    return "window.kestruneTheme = \"" + theme + "\";\n"
                        + "if (document.documentElement) document.documentElement.dataset.theme = \"" + theme + "\";\n"
                }
                function insertTheme() {
                    const old = userScripts.find("kestruneTheme")
                    for (let i = 0; i < old.length; ++i) userScripts.remove(old[i])
                    const theme = WebEngine.script()
                    theme.name = "kestruneTheme"
                    theme.sourceCode = themeSource()
                    theme.injectionPoint = WebEngineScript.DocumentCreation
                    theme.worldId = WebEngineScript.MainWorld
                    theme.runsOnSubFrames = false
                    userScripts.insert(theme)
                }
                onDarkChanged: {
                    insertTheme()
                    runJavaScript(themeSource())
                }
                Component.onCompleted: {
                    const bridge = WebEngine.script()
                    bridge.name = "quirionVideo"
                    bridge.sourceCode = web.bridgeScript
                    bridge.injectionPoint = WebEngineScript.DocumentCreation
                    bridge.worldId = WebEngineScript.MainWorld
                    bridge.runsOnSubFrames = false
                    userScripts.insert(bridge)
                    insertTheme()
                    sheet.model.start()
                }
                onLoadingChanged: (info) => {
                    if (info.status === WebEngineView.LoadFailedStatus)
                        sheet.model.navigationFailed(info.errorString)
                }
                onRenderProcessTerminated: (status, code) => sheet.model.pageProcessEnded()
                onNewWindowRequested: (request) => request.reject()
            }

            // The cover while the page has not opened.
            Rectangle {
                objectName: "handEditorCover"
                anchors.fill: parent
                visible: !sheet.model.opened
                color: Theme.background
                ColumnLayout {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 64, 420)
                    spacing: 12
                    Spinner {
                        Layout.alignment: Qt.AlignHCenter
                        visible: sheet.model.failed === ""
                    }
                    Text {
                        objectName: "handEditorStatus"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: sheet.model.failed === "" ? "Opening the editor…" : sheet.model.failed
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.body
                        color: sheet.model.failed === "" ? Theme.secondary : Theme.text
                    }
                    KButton {
                        objectName: "handEditorTryAgain"
                        Layout.alignment: Qt.AlignHCenter
                        visible: sheet.model.failed !== ""
                        text: "Try again"
                        onClicked: sheet.model.start()
                    }
                }
            }
        }
    }

    Dialog {
        objectName: "handEditorCouldNotSave"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: sheet.model.problem !== ""
        title: "Couldn't save"
        width: 380
        closePolicy: Popup.CloseOnEscape
        onClosed: sheet.model.problem = ""
        contentItem: Text {
            wrapMode: Text.Wrap
            text: sheet.model.problem
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.text
        }
        footer: DialogButtonBox {
            Button {
                objectName: "handEditorProblemOK"
                text: "OK"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: sheet.model.problem = ""
            }
        }
    }

    Dialog {
        objectName: "handEditorNotKept"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: sheet.confirm.length > 0
        title: "Some changes can't be kept yet"
        width: 420
        closePolicy: Popup.CloseOnEscape
        onClosed: sheet.confirm = []
        contentItem: Text {
            objectName: "handEditorNotKeptText"
            wrapMode: Text.Wrap
            text: "Not kept: " + sheet.confirm.join(", ") + "."
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.text
        }
        footer: DialogButtonBox {
            Button {
                objectName: "handEditorSaveTheRest"
                text: "Save the rest"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: { sheet.confirm = []; sheet.saveEdit(true) }
            }
            Button {
                objectName: "handEditorKeepEditing"
                text: "Keep editing"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: sheet.confirm = []
            }
        }
    }

    Dialog {
        objectName: "handEditorSavedOffline"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: sheet.savedOffline
        title: "Saved on this device"
        width: 400
        closePolicy: Popup.CloseOnEscape
        onClosed: { if (sheet.savedOffline) { sheet.savedOffline = false; sheet.close() } }
        contentItem: Text {
            wrapMode: Text.Wrap
            text: "It's rendering now. Captions and graphics come back when you're online."
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.text
        }
        footer: DialogButtonBox {
            Button {
                objectName: "handEditorSavedOK"
                text: "OK"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: { sheet.savedOffline = false; sheet.close() }
            }
        }
    }

    Dialog {
        objectName: "handEditorDiscard"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: sheet.confirmDiscard
        title: "Leave without saving?"
        width: 380
        closePolicy: Popup.CloseOnEscape
        onClosed: sheet.confirmDiscard = false
        contentItem: Text {
            wrapMode: Text.Wrap
            text: "Your changes on the timeline haven't been saved."
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.text
        }
        footer: DialogButtonBox {
            Button {
                objectName: "handEditorDiscardChanges"
                text: "Discard changes"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { sheet.confirmDiscard = false; sheet.close() }
            }
            Button {
                objectName: "handEditorKeepChanges"
                text: "Keep editing"
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: sheet.confirmDiscard = false
            }
        }
    }
}
