// A graphics template drawn live by the server's preview page: the page is fetched for the template, its
// values and the view's size, and shown in a transparent web view that takes no input, on the off-the-record
// profile its screen gives it (GraphicPreviewProfile: one for all the cards of a gallery, as a profile is a
// browser context of its own to start). A page that does not come says so over the well. In a gallery the web
// view is lent by the gallery's GraphicPreviewViews when the card's turn comes (until then the well shows
// through); a view lent on shows nothing until this preview's own page has loaded in it.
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
    // The views a gallery lends its cards; none: the preview makes its own view at once.
    property GraphicPreviewViews views: null
    // The view the page is shown in, once there is one.
    property Item web: null
    readonly property alias page: page

    // The latest page, kept until there is a view to show it.
    property string pageHtml
    property url pageBase
    property bool pageAsked: false

    function showPage() {
        if (!web || pageHtml.length === 0) return
        pageAsked = true
        web.loadHtml(pageHtml, pageBase)
    }
    onWebChanged: {
        pageAsked = false
        if (!web) return
        // A view lent on may still show another card's page.
        if (views) web.visible = false
        showPage()
    }
    Component.onCompleted: if (views) views.ask(root)
    Component.onDestruction: if (views) views.giveBack(root)

    GraphicPreviewWeb {
        id: page
        templateId: root.templateId
        fields: root.fields
        position: root.position
        shape: root.shape
        frame: root.frame
        size: Qt.size(root.width, root.height)
        account: AccountService
        onPageReady: (html, baseUrl) => {
            root.pageHtml = html
            root.pageBase = baseUrl
            root.showPage()
        }
    }
    Loader {
        active: !root.views
        anchors.fill: parent
        sourceComponent: GraphicPreviewPage { profile: root.profile }
        onLoaded: root.web = item
    }
    Connections {
        target: root.web
        function onLoadingChanged(request) {
            if (root.pageAsked && request.status === WebEngineView.LoadSucceededStatus) root.web.visible = true
        }
    }
    Text {
        objectName: "graphicPreviewProblem"
        visible: page.state === "failed"
        z: 1  // over a view lent after it was made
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
