/*
 * Answers the graphics routes from the request's JSON, GraphicPages and the answers a test has
 * queued. The page, preview and catalog handlers hand out a queued answer first, before they look
 * at the method, the token or the body; the prompt has no queue. Otherwise the template id goes
 * through drawnAs, which swaps an own template for the one it was made from, and GraphicPages
 * makes the HTML or text. An id the catalog lacks is a 404 for preview and prompt, while the page
 * route falls back to a built-in page.
 */
#include "server/GraphicsRoutes.h"

#include "server/GraphicPages.h"
#include "server/IdentityRoutes.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace kestrune {

// The handlers capture this and identity is kept by reference, so both objects must live as long
// as http can still call these routes.
GraphicsRoutes::GraphicsRoutes(FakeServer& http, const IdentityRoutes& identity) : identity_(identity) {
    http.route(QStringLiteral("/graphics/page"), [this](const FakeServer::Request& r) { return page(r); });
    http.route(QStringLiteral("/graphics/preview"), [this](const FakeServer::Request& r) { return preview(r); });
    http.route(QStringLiteral("/graphics/prompt"), [this](const FakeServer::Request& r) { return prompt(r); });
    http.route(QStringLiteral("/graphics"), [this](const FakeServer::Request& r) {
        // Each queued answer serves one request, in the order queued, and wins even over the 405
        // for another method.
        if (!queuedCatalog_.isEmpty()) return queuedCatalog_.dequeue();
        if (r.method != "GET") return FakeServer::Reply::raw(405, "text/plain", "GET only");
        return FakeServer::Reply::raw(200, "application/json",
                                      QJsonDocument(GraphicPages::catalog()).toJson(QJsonDocument::Compact));
    });
}

// mid(7) drops the seven characters of "Bearer "; the rest must be a token the identity routes
// still know, so expireIdTokens signs everyone out here at once.
bool GraphicsRoutes::signedIn(const FakeServer::Request& request) const {
    const QByteArray auth = request.header("authorization");
    return auth.startsWith("Bearer ") && !identity_.uidOfIdToken(QString::fromUtf8(auth.mid(7))).isEmpty();
}

namespace {
// An own template stands in for the catalog template it was made from (its "from" key).
QString drawnAs(const QString& id, const QJsonArray& own) {
    // Own templates are searched before the catalog is asked, the first match wins, and its "from"
    // is not looked up a second time.
    for (const QJsonValue& t : own)
        if (t["id"].toString() == id) return t["from"].toString();
    return id;
}
}  // namespace

FakeServer::Reply GraphicsRoutes::preview(const FakeServer::Request& request) {
    if (!queuedPreview_.isEmpty()) return queuedPreview_.dequeue();
    const QJsonObject body = request.json();
    const QString id = body.value("template").toString();
    if (request.method != "POST" || !body.value("template").isString() || !body.value("fields").isObject())
        return FakeServer::Reply::raw(400, "text/plain", "bad request");
    // The prefix has to be tested on the id as sent: drawnAs replaces it, and the token would no
    // longer be asked for.
    if (id.startsWith(u"u:") && !signedIn(request)) return FakeServer::Reply::raw(401, "text/plain", "sign in");
    const QString drawn = drawnAs(id, own_);
    if (!GraphicPages::known(drawn)) return FakeServer::Reply::raw(404, "text/plain", "no such template");
    const QUrlQuery query(request.query);
    GraphicPages::Placement placement;
    placement.width = body.value("frameW").toInt(1080);
    placement.height = body.value("frameH").toInt(1920);
    placement.position = body.value("position").toString();
    const QString html = GraphicPages::preview(drawn, body.value("fields").toObject(), placement,
                                               query.queryItemValue("w").toInt(), query.queryItemValue("h").toInt());
    return FakeServer::Reply::raw(200, "text/html; charset=utf-8", html.toUtf8());
}

FakeServer::Reply GraphicsRoutes::prompt(const FakeServer::Request& request) {
    const QJsonObject body = request.json();
    const QString id = body.value("template").toString();
    if (request.method != "POST" || !body.value("template").isString() || !body.value("fields").isObject())
        return FakeServer::Reply::raw(400, "text/plain", "bad request");
    if (id.startsWith(u"u:") && !signedIn(request)) return FakeServer::Reply::raw(401, "text/plain", "sign in");
    const QString drawn = drawnAs(id, own_);
    if (!GraphicPages::known(drawn)) return FakeServer::Reply::raw(404, "text/plain", "no such template");
    return FakeServer::Reply::raw(200, "text/plain; charset=utf-8",
                                  GraphicPages::prompt(drawn, body.value("fields").toObject()).toUtf8());
}

FakeServer::Reply GraphicsRoutes::page(const FakeServer::Request& request) {
    if (!queued_.isEmpty()) return queued_.dequeue();
    const QByteArray auth = request.header("authorization");
    // One 401 covers a wrong method, a missing bearer header and an unknown token, and it comes
    // before the body is read.
    if (request.method != "POST" || !auth.startsWith("Bearer ") ||
        identity_.uidOfIdToken(QString::fromUtf8(auth.mid(7))).isEmpty())
        return FakeServer::Reply::json({{"error", "unauthorized"}}, 401);
    const QJsonObject body = request.json();
    if (!body.value("template").isString() || !body.value("fields").isObject() ||
        !body.value("shape").isString())
        return FakeServer::Reply::json({{"error", "bad request"}}, 400);
    const QString shape = body.value("shape").toString();
    // A card is the template's own size (860 x 500 for these) with its margin, as the export sheet shows it.
    const int width = shape == "9:16" ? 1080 : shape == "1:1" ? 1080 : shape == "16:9" ? 1920 : 964;
    // This repeats the cases of the width, so the two must change together: "1:1" gives 1080 x
    // 1080, and an unlisted shape gives 964 x 604, which is 104 pixels more than 860 x 500 each
    // way.
    const int height = shape == "9:16" ? 1920 : shape == "1:1" ? 1080 : shape == "16:9" ? 1080 : 604;
    const QString drawn = drawnAs(body.value("template").toString(), own_);
    if (GraphicPages::known(drawn)) {
        GraphicPages::Placement placement;
        placement.width = width;
        placement.height = height;
        const QString html = GraphicPages::page(drawn, body.value("fields").toObject(), placement);
        return FakeServer::Reply::json(
            {{"html", html}, {"seconds", GraphicPages::seconds(drawn)}, {"width", width}, {"height", height}});
    }
    const QString title = body.value("fields").toObject().value("title").toString().toHtmlEscaped();
    // The page is the frame, in CSS pixels; the capture seeks its CSS animations to each frame's time.
    const QString html =
        QStringLiteral(
            "<html><head><style>"
            "html,body{margin:0;width:%1px;height:%2px;overflow:hidden;background:transparent}"
            "#band{position:absolute;left:0;top:0;width:50%;height:100%;background:#ff0000;overflow:hidden}"
            "#title{position:absolute;left:0;right:0;top:40%;color:#fff;font:bold 64px sans-serif;"
            "text-align:center;animation:enter 0.4s ease-out both}"
            "#bar{position:absolute;left:0;bottom:0;width:100%;height:10%;background:#fff;"
            "transform-origin:0 0;animation:grow 1s linear both}"
            "@keyframes enter{from{transform:translateX(-100%);opacity:0}to{transform:none;opacity:1}}"
            "@keyframes grow{from{transform:scaleX(0)}to{transform:scaleX(1)}}"
            "</style></head><body><div id=\"band\"><div id=\"title\">%3</div><div id=\"bar\"></div>"
            "</div></body></html>")
            .arg(QString::number(width), QString::number(height), title);
    // The length equals the bar's animation, the longer of the two, so both have to change
    // together.
    return FakeServer::Reply::json({{"html", html}, {"seconds", 1}, {"width", width}, {"height", height}});
}

}  // namespace kestrune
