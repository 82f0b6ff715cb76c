// A dialog that chooses several existing files at once, as the desktop's own file dialog does where the desktop
// has one (GTK, the desktop portal), else as Qt's widget dialog does: Qt Quick's own dialog takes only one file.
// Named as Qt Quick's FileDialog names them: `currentFolder` to open in, `selectedFiles` once accepted.
import QtQuick
import Qt.labs.platform as Platform

Platform.FileDialog {
    id: dialog
    property alias currentFolder: dialog.folder
    readonly property var selectedFiles: dialog.files
    fileMode: Platform.FileDialog.OpenFiles
}
