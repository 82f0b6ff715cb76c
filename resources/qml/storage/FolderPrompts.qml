// The folder prompts laid over a whole screen: the name card for a new or renamed folder and the
// delete-folder confirmation. Everything they show and do comes from `model` (a FolderPromptsModel).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: root

    required property var model
    /// Dark appearance of the window; any appearance other than light takes the dark colours.
    property bool dark: false

    readonly property color primaryText: dark ? "white" : Qt.rgba(0.07, 0.07, 0.08, 1)
    readonly property color secondaryText: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color contrast: dark ? "white" : "black"
    readonly property color hairline: Qt.rgba(contrast.r, contrast.g, contrast.b, 0.08)
    readonly property color cardSurface: dark ? Qt.rgba(0.095, 0.095, 0.105, 1) : "white"
    readonly property color accentGold: Qt.rgba(1.0, 0.77, 0.0, 1.0)

    anchors.fill: parent

    Component.onCompleted: root.model.appeared()

    // The name card layer.
    Item {
        id: nameLayer
        objectName: "folder-name-layer"
        anchors.fill: parent
        visible: root.model.namingOpen
        z: 1

        Rectangle {
            id: scrim
            objectName: "folder-name-scrim"
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.28)
            TapHandler { onTapped: root.model.cancel() }
        }

        Rectangle {
            id: card
            objectName: "folder-name-card"
            anchors.centerIn: parent
            width: 340
            height: column.implicitHeight + 40
            radius: 16
            color: root.cardSurface
            border.width: 1
            border.color: root.hairline

            // Taps on the card itself must not reach the scrim.
            TapHandler {}

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 20
                spacing: 14

                Label {
                    text: root.model.cardTitle
                    font.bold: true
                    font.pixelSize: 17
                    color: root.primaryText
                    Layout.fillWidth: true
                }
                Label {
                    text: root.model.cardSubtitle
                    font.pixelSize: 15
                    color: root.secondaryText
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                TextField {
                    id: nameField
                    objectName: "folder-name-field"
                    Accessible.name: "folder-name-field"
                    Layout.fillWidth: true
                    placeholderText: root.model.placeholder
                    text: root.model.draft
                    color: root.primaryText
                    font.pixelSize: 17
                    padding: 10
                    background: Rectangle {
                        radius: 10
                        color: Qt.rgba(root.contrast.r, root.contrast.g, root.contrast.b, 0.06)
                    }
                    onTextEdited: root.model.draft = text
                    onAccepted: root.model.commit()
                    onActiveFocusChanged: root.model.nameFocused = activeFocus
                    Keys.onEscapePressed: root.model.cancel()
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Item { Layout.fillWidth: true }
                    Button {
                        id: cancelButton
                        objectName: "folder-name-cancel"
                        text: "Cancel"
                        flat: true
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        contentItem: Label {
                            text: cancelButton.text
                            font: cancelButton.font
                            color: root.secondaryText
                        }
                        background: Item {}
                        onClicked: root.model.cancel()
                    }
                    Button {
                        id: confirmButton
                        objectName: "folder-name-confirm"
                        Accessible.name: "folder-name-confirm"
                        text: root.model.confirmLabel
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 8
                        bottomPadding: 8
                        contentItem: Label {
                            text: confirmButton.text
                            font: confirmButton.font
                            color: "black"
                        }
                        background: Rectangle {
                            radius: height / 2
                            color: root.accentGold
                        }
                        onClicked: root.model.commit()
                    }
                }
            }
        }

        Shortcut {
            sequence: StandardKey.Cancel
            enabled: nameLayer.visible
            onActivated: root.model.cancel()
        }

        onVisibleChanged: if (visible) nameField.forceActiveFocus()
    }

    Connections {
        target: root.model
        function onDeletingChanged() {
            if (root.model.deleteOpen) deleteDialog.open()
            else deleteDialog.close()
        }
        function onNameFocusedChanged() {
            if (root.model.nameFocused && nameLayer.visible && !nameField.activeFocus) nameField.forceActiveFocus()
        }
    }

    // The delete confirmation.
    Dialog {
        id: deleteDialog
        objectName: "folder-delete-dialog"
        anchors.centerIn: parent
        modal: true
        title: root.model.deleteTitle
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        Label {
            text: root.model.deleteMessage
            wrapMode: Text.WordWrap
        }

        footer: DialogButtonBox {
            Button {
                objectName: "folder-delete-confirm"
                text: root.model.deleteActionLabel
                visible: root.model.deleteOpen
                palette.buttonText: "red"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: root.model.confirmDelete()
            }
            Button {
                objectName: "folder-delete-cancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }

        // Any dismissal closes the prompt in the model; a confirmed delete has already done so.
        onClosed: root.model.dismissDelete()
    }
}
