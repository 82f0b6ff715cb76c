// The web view a graphics preview's page is drawn in: transparent, taking no input, without scroll bars.
import QtQuick
import QtWebEngine

WebEngineView {
    objectName: "graphicPreviewWeb"
    backgroundColor: "transparent"
    enabled: false
    settings.showScrollBars: false
    settings.focusOnNavigationEnabled: false
}
