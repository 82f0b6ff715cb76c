// The main window: the menu bar and the root view, which shows the screen of the moment.
import QtQuick
import QtQuick.Controls
import Kestrune
import "../components"
import "../account"
import "../home"
import "../onboarding"
import "../developer" as Developer
import "../project"

ApplicationWindow {
    id: window

    readonly property bool inApp: Root.route === "home" || Root.route === "project"
    readonly property bool wide: width >= Theme.wideWidth

    objectName: "mainWindow"
    title: "Kestro"
    width: 1160
    height: 680
    minimumWidth: 460
    minimumHeight: 640
    visible: true
    color: Theme.background
    font.family: Theme.fontFamily

    function showAccount() { if (window.inApp) accountSheet.open() }
    function showConnect() {
        if (!window.inApp) return
        connectLoader.active = true
        connectLoader.item.open()
    }

    // A sheet holds work that leaving its screen would drop (it says so while it does): the actions that
    // lead away from the screen wait until the sheet has closed, and closing the window or quitting asks the
    // sheet first (leaveAsked: it shows its question, and ends the program itself once the work is dropped).
    property bool workInSheet: false
    property bool leaving: false
    signal leaveAsked(bool quitting)
    function quitProgram() {
        if (window.workInSheet && !window.leaving) window.leaveAsked(true)
        else Qt.quit()
    }
    // The sheet's work was dropped: the window closes, or the program quits, as was asked.
    function leaveNow(quitting) {
        window.leaving = true
        if (quitting) Qt.quit()
        else window.close()
    }
    onClosing: (close) => {
        if (window.workInSheet && !window.leaving) {
            close.accepted = false
            window.leaveAsked(false)
        }
    }

    menuBar: MenuBar {
        objectName: "menuBar"
        background: Rectangle {
            implicitHeight: 32
            color: Theme.card
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.hairline }
        }
        delegate: MenuBarItem {
            id: menuBarItem
            contentItem: Text {
                text: menuBarItem.text.replace("&", "")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.footnote
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle { color: menuBarItem.highlighted ? Theme.hairline : "transparent" }
        }
        KMenu {
            title: "&File"
            Action {
                objectName: "newVideoAction"
                text: "&New video"
                shortcut: StandardKey.New
                enabled: window.inApp && !window.workInSheet
                onTriggered: App.newVideo()
            }
            Action {
                objectName: "newFolderAction"
                text: "New &folder"
                shortcut: "Ctrl+Shift+N"
                enabled: window.inApp
                onTriggered: Sidebar.newFolder()
            }
            Action {
                objectName: "addMediaAction"
                text: "&Add media…"
                shortcut: StandardKey.Open
                enabled: window.inApp
                onTriggered: App.askVideoScreen("addMedia")
            }
            MenuSeparator {}
            Action { text: "&Close window"; shortcut: StandardKey.Close; onTriggered: window.close() }
            Action { objectName: "quitAction"; text: "&Quit"; shortcut: StandardKey.Quit; onTriggered: window.quitProgram() }
        }
        KMenu {
            title: "&View"
            KMenu {
                title: "&Appearance"
                Repeater {
                    model: [["system", "System"], ["light", "Light"], ["dark", "Dark"]]
                    KMenuItem {
                        required property var modelData
                        text: modelData[1]
                        checkable: true
                        checked: Theme.appearance === modelData[0]
                        onTriggered: Theme.appearance = modelData[0]
                    }
                }
            }
        }
        KMenu {
            title: "V&ideo"
            Action {
                objectName: "chatAction"
                text: "&Chat with Kestro"
                shortcut: "Ctrl+K"
                enabled: window.inApp
                onTriggered: App.askVideoScreen("chat")
            }
            // Back to the home pages, on the page the sidebar chose last.
            Action {
                objectName: "exploreAction"
                text: "&Explore"
                shortcut: "Ctrl+Shift+E"
                enabled: window.inApp && !window.workInSheet
                onTriggered: App.goHome()
            }
        }
        KMenu {
            title: "&Account"
            Action {
                objectName: "accountAction"
                text: "&Account…"
                shortcut: "Ctrl+,"
                enabled: window.inApp
                onTriggered: window.showAccount()
            }
            Action {
                objectName: "connectAction"
                text: "&Connect Claude or ChatGPT…"
                enabled: window.inApp
                onTriggered: window.showConnect()
            }
            Action {
                text: "&Sign out"
                enabled: AccountService.signedIn && !window.workInSheet
                onTriggered: App.signOut()
            }
        }
    }

    Loader {
        id: screen
        objectName: "screenLoader"
        anchors.fill: parent
        focus: true
        sourceComponent: {
            switch (Root.route) {
            case "developer": return developer
            case "signIn": return signIn
            case "onboarding": return onboarding
            case "home": return window.wide ? wideHome : narrowHome
            case "project": return project
            default: return blank
            }
        }
    }

    Component { id: blank; Rectangle { color: Theme.background } }
    Component { id: developer; DeveloperView {} }
    Component { id: signIn; SignInView {} }
    Component { id: onboarding; Onboarding {} }
    Component {
        id: narrowHome
        HomeView { onAccountRequested: window.showAccount(); onConnectRequested: window.showConnect() }
    }
    Component {
        id: wideHome
        WideHome { onAccountRequested: window.showAccount(); onConnectRequested: window.showConnect() }
    }
    Component { id: project; ProjectScreen {} }

    AccountSheet { id: accountSheet; objectName: "accountSheet"; onConnectRequested: window.showConnect() }
    // Made when first asked for: the window's first frame does not wait for it.
    Loader { id: connectLoader; active: false; sourceComponent: ConnectSheet {} }
    // A connect link's approval, over whatever shows.
    Loader {
        id: linkApprovalLoader
        active: false
        sourceComponent: ApproveConnectSheet { objectName: "linkApproveSheet" }
        onLoaded: window.presentLinkApproval()
    }
    // The developer sheet, while the root asks for it ("-dev"); closing it clears the request.
    Loader {
        id: developerLoader
        active: Root.showDev && window.inApp
        // Cleared after the close has run its course: the request's end takes the sheet away.
        sourceComponent: Developer.ProjectView { onClosed: Qt.callLater(() => { Root.showDev = false }) }
        onLoaded: item.open()
    }
    Loader { active: Consent.asking || item !== null; sourceComponent: AIConsentSheet {} }
    // The user's AI asks for voice lines: the recorder over whatever shows, once someone is in the app.
    Loader {
        active: window.inApp && Recordings.pending
        sourceComponent: RecorderSheet {
            objectName: "requestRecorderSheet"
            recorder: Recordings.recorder
            Component.onCompleted: open()
        }
    }

    Connections {
        target: Root
        function onConnectRequested(code) { window.showLinkApproval() }
    }
    // A link's approval waits until someone is signed in and past the first run.
    onInAppChanged: showLinkApproval()
    // The code taken from the root until the sheet exists (it is made on first use, possibly later).
    property var linkCode: undefined
    function showLinkApproval() {
        if (!window.inApp) return
        const code = Root.takePendingConnect()
        if (code === undefined) return
        window.linkCode = code
        linkApprovalLoader.active = true
        if (linkApprovalLoader.item) presentLinkApproval()
    }
    function presentLinkApproval() {
        if (window.linkCode === undefined) return
        const code = window.linkCode
        window.linkCode = undefined
        const sheet = linkApprovalLoader.item
        if (sheet.opened) sheet.close()
        sheet.present(Connect.makeApproval(code, false))
    }
    Component.onCompleted: showLinkApproval()

    Connections {
        target: App
        function onRaiseRequested() { window.raise(); window.requestActivate() }
    }
}
