// The developer's view of the open video ("-dev"): its edit with the player of its latest render, each clip with its analysis, imports under
// way, the connection settings with the relay test, the keep-alive test, importing videos and clearing all
// data. A clip with
// an analysis record opens its details. Done, or Escape, closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    readonly property var model: App.makeDeveloperScreen()
    readonly property var edit: App.makeEditPlayer()

    large: true
    objectName: "developerSheet"
    onOpened: {
        App.developerScreenShown()
        pages.forceActiveFocus()
    }

    StackView {
        id: pages
        anchors.fill: parent
        clip: true
        focus: true
        Keys.onEscapePressed: sheet.close()
        // Return closes the project page as Done does; a clip's page keeps it.
        Keys.onReturnPressed: if (depth === 1) sheet.close()
        Keys.onEnterPressed: if (depth === 1) sheet.close()
        initialItem: projectPage
    }

    Component {
        id: detailPage
        ClipDetailView { onBack: pages.pop() }
    }

    Component {
        id: playerPage
        EditPlayerView { edit: sheet.edit; onBack: pages.pop() }
    }

    Component {
        id: projectPage
        ColumnLayout {
            spacing: 0
            // The bar: Relay and Import at the sides of the title, Done last.
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 12
                KButton {
                    objectName: "developerRelay"
                    kind: "link"
                    text: "\u2699 Relay"
                    Accessible.name: "Relay"
                    fontSize: Theme.body
                    onClicked: relayLoader.active = true
                }
                KButton {
                    objectName: "developerKeepAlive"
                    kind: "link"
                    text: "Keep-alive test"
                    Accessible.name: "Keep-alive test"
                    fontSize: Theme.body
                    onClicked: keepAliveLoader.active = true
                }
                Text {
                    Layout.fillWidth: true
                    text: "Kestro"
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.DemiBold
                }
                KButton {
                    objectName: "developerImport"
                    kind: "link"
                    text: "+ Import"
                    Accessible.name: "Import"
                    fontSize: Theme.body
                    onClicked: importDialog.open()
                }
                KButton {
                    objectName: "developerDone"
                    kind: "link"
                    text: "Done"
                    fontSize: Theme.body
                    onClicked: sheet.close()
                }
            }
            Flickable {
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentHeight: list.implicitHeight + 32
                clip: true
                ScrollBar.vertical: ScrollBar {}
                ColumnLayout {
                    id: list
                    x: 16
                    width: parent.width - 32
                    spacing: 16

                    DevSection {
                        header: "Video"
                        Text {
                            objectName: "developerTitle"
                            text: sheet.model.title || "New video"
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            TextEdit {
                                objectName: "developerFolder"
                                Layout.fillWidth: true
                                text: sheet.model.folder
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.WrapAnywhere
                                color: Theme.secondary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.footnote
                            }
                            KButton {
                                objectName: "developerCopyFolder"
                                kind: "link"
                                text: "Copy"
                                Accessible.name: "Copy folder path"
                                onClicked: App.copyText(sheet.model.folder)
                            }
                        }
                    }

                    DevSection {
                        objectName: "developerEditSection"
                        visible: sheet.edit.hasEdit
                        header: "Edit from Claude"
                        EditRow {
                            edit: sheet.edit
                            onOpen: pages.push(playerPage)
                        }
                    }

                    DevSection {
                        header: "Clips"
                        ColumnLayout {
                            objectName: "developerNoClips"
                            visible: sheet.model.clips.length === 0
                            Layout.fillWidth: true
                            Layout.topMargin: 12
                            Layout.bottomMargin: 12
                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: "No clips yet"
                                color: Theme.text
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.headline
                                font.weight: Font.DemiBold
                            }
                            Text {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                text: "Import clips from your Videos folder. They are analysed on this computer."
                                color: Theme.secondary
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.subheadline
                            }
                        }
                        Repeater {
                            model: sheet.model.clips
                            ClipRow {
                                required property var modelData
                                clip: modelData
                                onOpen: id => {
                                    const details = sheet.model.clipDetails(id)
                                    if (details.id !== undefined) pages.push(detailPage, {details: details})
                                }
                            }
                        }
                        Text {
                            objectName: "developerImporting"
                            visible: sheet.model.importing > 0
                            text: "\u2193 Importing " + sheet.model.importing + "\u2026"
                            color: Theme.secondary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body
                        }
                    }

                    DevSection {
                        footer: "Deletes every project on this computer (imported clips, analysis, edits, renders) and the caches. Your originals in your Videos folder are not touched."
                        KButton {
                            objectName: "developerClearAll"
                            Layout.fillWidth: true
                            kind: "link"
                            text: "Clear all data"
                            fontSize: Theme.body
                            contentItem: Text { text: "\uD83D\uDDD1 Clear all data"; color: Theme.red; font.family: Theme.fontFamily; font.pixelSize: Theme.body; horizontalAlignment: Text.AlignLeft }
                            onClicked: clearDialog.open()
                        }
                    }
                }
            }
        }
    }

    // Clearing, in two levels.
    Sheet {
        id: clearDialog
        objectName: "clearAllDialog"
        compact: true
        height: 300
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 22
            spacing: 12
            Text {
                text: "Clear all Kestro data?"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
            }
            Text {
                text: "This can't be undone."
                color: Theme.secondary
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
            }
            Item { Layout.fillHeight: true }
            KButton {
                objectName: "clearProjectsAndCaches"
                Layout.fillWidth: true
                kind: "card"
                text: "Clear projects and caches"
                contentItem: Text { text: parent.text; color: Theme.red; font.family: Theme.fontFamily; font.pixelSize: Theme.body; font.weight: Font.DemiBold; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                onClicked: { clearDialog.close(); sheet.model.clearAll(false); sheet.close() }
            }
            KButton {
                objectName: "clearEverything"
                Layout.fillWidth: true
                kind: "card"
                text: "Clear everything, including connection settings"
                contentItem: Text { text: parent.text; color: Theme.red; font.family: Theme.fontFamily; font.pixelSize: Theme.body; font.weight: Font.DemiBold; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight }
                onClicked: { clearDialog.close(); sheet.model.clearAll(true); sheet.close() }
            }
            KButton {
                objectName: "clearCancel"
                Layout.fillWidth: true
                kind: "link"
                text: "Cancel"
                onClicked: clearDialog.close()
            }
        }
    }

    Loader {
        id: relayLoader
        active: false
        sourceComponent: RelaySettingsView { onClosed: Qt.callLater(() => { relayLoader.active = false }) }
        onLoaded: item.open()
    }

    // A new test model each time it opens; it goes with the screen.
    Loader {
        id: keepAliveLoader
        active: false
        sourceComponent: KeepAliveSpikeView {
            spike: App.makeKeepAliveSpike(this)
            onClosed: Qt.callLater(() => { keepAliveLoader.active = false })
        }
        onLoaded: item.open()
    }

    FilesDialog {
        id: importDialog
        objectName: "developerImportDialog"
        title: "Import videos"
        nameFilters: ["Videos (*.mp4 *.mov *.m4v *.mkv *.webm)"]
        onAccepted: sheet.model.importVideos(selectedFiles)
    }
}
