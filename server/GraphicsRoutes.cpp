#include "server/GraphicsRoutes.h"

#include "server/IdentityRoutes.h"

#include <QJsonDocument>

namespace kestrune {

GraphicsRoutes::GraphicsRoutes(FakeServer& http, const IdentityRoutes& identity) : identity_(identity) {
    http.route(QStringLiteral("/graphics/page"), [this](const FakeServer::Request& r) { return page(r); });
}

FakeServer::Reply GraphicsRoutes::page(const FakeServer::Request& request) {
    if (!queued_.isEmpty()) return queued_.dequeue();
    const QByteArray auth = request.header("authorization");
    if (request.method != "POST" || !auth.startsWith("Bearer ") ||
        identity_.uidOfIdToken(QString::fromUtf8(auth.mid(7))).isEmpty())
        return FakeServer::Reply::json({{"error", "unauthorized"}}, 401);
    const QJsonObject body = request.json();
    if (!body.value("template").isString() || !body.value("fields").isObject() ||
        !body.value("shape").isString())
        return FakeServer::Reply::json({{"error", "bad request"}}, 400);
    const QString shape = body.value("shape").toString();
    const int width = shape == "9:16" ? 1080 : shape == "1:1" ? 1080 : shape == "16:9" ? 1920 : 860;
    const int height = shape == "9:16" ? 1920 : shape == "1:1" ? 1080 : shape == "16:9" ? 1080 : 500;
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
    return FakeServer::Reply::json({{"html", html}, {"seconds", 1}, {"width", width}, {"height", height}});
}

}  // namespace kestrune
