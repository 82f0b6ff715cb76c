// The open video's screen: a new model for each project shown (its view state starts afresh).
import QtQuick
import Kestrune
import "../project"

Rectangle {
    id: screen
    objectName: "projectScreen"
    color: Theme.background

    Loader {
        id: view
        anchors.fill: parent
        property var model: null
        function rebuild() {
            const old = model
            model = App.makeProjectScreen()
            setSource(Qt.resolvedUrl("../project/ProjectView.qml"), { screen: model })
            if (old) old.destroy()
        }
        Component.onCompleted: rebuild()
        Connections {
            target: App
            function onCurrentProjectChanged() { view.rebuild() }
        }
    }
}
