// Renaming a video: its title in a field; Return renames, Escape leaves it as it was.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrune
import "../components"

Sheet {
    id: sheet

    property string project

    objectName: "renameSheet"
    height: 220
    width: Math.min(parent ? parent.width - 32 : 420, 420)

    function begin(name, title) {
        project = name
        field.text = title
        open()
        field.selectAll()
        field.forceActiveFocus()
    }
    function commit() {
        Browser.rename(project, field.text)
        close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14
        Text {
            text: "Rename video"
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Font.DemiBold
        }
        KField {
            id: field
            objectName: "renameField"
            Layout.fillWidth: true
            placeholderText: "Title"
            Keys.onReturnPressed: sheet.commit()
            Keys.onEnterPressed: sheet.commit()
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            KButton { kind: "card"; text: "Cancel"; onClicked: sheet.close() }
            KButton {
                objectName: "renameConfirm"
                text: "Rename"
                enabled: field.text.trim().length > 0
                onClicked: sheet.commit()
            }
        }
    }
}
