/*
 * Answers `/graphics/page` with a small HTML page sized for the asked shape, after checking the
 * bearer token against the identity routes and the body for its required fields; a queued reply
 * goes out instead when there is one.
 */
#include "tests/support/server/GraphicsRoutes.h"

#include "tests/support/server/IdentityRoutes.h"

#include <QJsonDocument>

namespace kestrune {

GraphicsRoutes::GraphicsRoutes(FakeServer& http, const IdentityRoutes& identity) : identity_(identity) {
    http.route(QStringLiteral("/graphics/page"), [this](const FakeServer::Request& r) { return page(r); });
}

FakeServer::Reply GraphicsRoutes::page(const FakeServer::Request& request) {
    // Each queued reply serves one request and comes before the checks, so it goes out even when
    // the token or body would be refused.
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
    // A shape outside the three named ones gets 860 by 500.
    const int width = shape == "9:16" ? 1080 : shape == "1:1" ? 1080 : shape == "16:9" ? 1920 : 860;
    const int height = shape == "9:16" ? 1920 : shape == "1:1" ? 1080 : shape == "16:9" ? 1080 : 500;
    // Escaped because it goes into the markup: `a<b` becomes `a&lt;b`. A missing title leaves the
    // band empty.
    const QString title = body.value("fields").toObject().value("title").toString().toHtmlEscaped();
    const QString html = QStringLiteral(
                             "<html><head><style>body{margin:0}#band{position:absolute;left:0;top:0;"
                             "width:50%;height:100%;background:#ff0000;color:#fff}</style></head>"
                             "<body><div id=\"band\">%1</div></body></html>")
                             .arg(title);
    return FakeServer::Reply::json({{"html", html}, {"seconds", 1}, {"width", width}, {"height", height}});
}

}  // namespace kestrune
