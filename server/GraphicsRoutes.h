#pragma once

#include "server/FakeServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQueue>
#include <optional>

namespace kestrune {

class IdentityRoutes;

/// The stand-in's graphics routes. `GET /graphics`: the catalog of templates (GraphicPages). `POST
/// /graphics/preview?w=&h=` with {template, fields, frameW, frameH, position}: the template's live preview
/// page (HTML) for a view of w x h. `POST /graphics/prompt` with {template, fields}: a text prompt. `POST
/// /graphics/page` for a signed-in user (a bearer ID token of the identity routes) and a body with a string
/// `template`, an object `fields` and a string `shape`: the finished page sized by the shape ("9:16" 1080 x
/// 1920, "1:1" 1080 x 1080, "16:9" 1920 x 1080, any other the card, 964 x 604: the templates' 860 x 500 with
/// their margin), a catalog template filled in, or for any other id the one built-in page, one second long: a red band over the left half, on transparency, with
/// the field `title` sliding in during the first 0.4 s and a white bar along the band's foot that grows from
/// nothing to the band's width over the second. 401 without a known token, 400 for another body. Templates
/// whose id begins with "u:" need the token everywhere. A test can queue its own answers instead.
class GraphicsRoutes {
public:
    GraphicsRoutes(FakeServer& http, const IdentityRoutes& identity);

    /// The answer to the next page request, instead of the page.
    void queue(const FakeServer::Reply& reply) { queued_.enqueue(reply); }
    /// The answer to the next catalog or preview request, instead of the real one.
    void queueCatalog(const FakeServer::Reply& reply) { queuedCatalog_.enqueue(reply); }
    void queuePreview(const FakeServer::Reply& reply) { queuedPreview_.enqueue(reply); }
    /// The user's own templates ("u:" ids), known to the preview, prompt and page routes.
    void setOwn(const QJsonArray& templates) { own_ = templates; }

private:
    FakeServer::Reply page(const FakeServer::Request& request);
    FakeServer::Reply preview(const FakeServer::Request& request);
    FakeServer::Reply prompt(const FakeServer::Request& request);
    bool signedIn(const FakeServer::Request& request) const;

    const IdentityRoutes& identity_;
    QQueue<FakeServer::Reply> queued_;
    QQueue<FakeServer::Reply> queuedCatalog_;
    QQueue<FakeServer::Reply> queuedPreview_;
    QJsonArray own_;
};

}  // namespace kestrune
