// A graphics template drawn live by the server's preview page: the page is fetched for the template, its
// values and the view's size, and shown in a transparent web view that takes no input, on the off-the-record
// profile its screen gives it (GraphicPreviewProfile: one for all the cards of a gallery, as a profile is a
// browser context of its own to start). A page that does not come says so over the well.
import QtQuick
import QtWebEngine
import Kestrune

Item {
    id: root

    property string templateId
    property var fields: ({})
    property string position: "center"
    property string shape: ""
    property size frame: Qt.size(1080, 1350)
    required property WebEngineProfile profile
    readonly property alias page: page

    GraphicPreviewWeb {
        id: page
        templateId: root.templateId
        fields: root.fields
        position: root.position
        shape: root.shape
        frame: root.frame
        size: Qt.size(root.width, root.height)
        account: AccountService
        onPageReady: (html, baseUrl) => web.loadHtml(html, baseUrl)
    }
    WebEngineView {
        id: web
        objectName: "graphicPreviewWeb"
        anchors.fill: parent
        profile: root.profile
        backgroundColor: "transparent"
        enabled: false
        settings.showScrollBars: false
        settings.focusOnNavigationEnabled: false
    }
    Text {
        objectName: "graphicPreviewProblem"
        visible: page.state === "failed"
        anchors.centerIn: parent
        width: parent.width - 24
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "The preview didn't load."
        Accessible.name: text
        textFormat: Text.PlainText
        color: "#a0a0a8"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
    }
}
