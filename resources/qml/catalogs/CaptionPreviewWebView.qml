// A caption style drawn live by the server's preview page: a transparent web view that takes no input, on
// a profile of its own that keeps nothing. The page is asked for once per size.
import QtQuick
import QtWebEngine
import Kestrune

Item {
    id: root

    property string styleId

    CaptionPreviewWeb {
        id: page
        styleId: root.styleId
        size: Qt.size(root.width, root.height)
    }
    WebEngineProfile {
        id: privateProfile
        offTheRecord: true
        httpCacheType: WebEngineProfile.MemoryHttpCache
        persistentCookiesPolicy: WebEngineProfile.NoPersistentCookies
    }
    WebEngineView {
        objectName: "captionPreviewWeb"
        anchors.fill: parent
        profile: privateProfile
        backgroundColor: "transparent"
        enabled: false
        settings.showScrollBars: false
        settings.focusOnNavigationEnabled: false
        url: page.url
    }
}
