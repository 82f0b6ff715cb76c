#pragma once

#include "server/FakeServer.h"

#include <QJsonObject>
#include <QQueue>
#include <optional>

namespace kestrune {

class IdentityRoutes;

/// The stand-in's graphics pages (`POST /graphics/page`): for a signed-in user (a bearer ID token of the
/// identity routes) and a body with a string `template`, an object `fields` and a string `shape`, the one
/// built-in page, one second long and sized by the shape ("9:16" 1080 x 1920, "1:1" 1080 x 1080, "16:9"
/// 1920 x 1080, any other 860 x 500): a red band over the left half, on transparency, with the field `title`
/// sliding in during the first 0.4 s and a white bar along the band's foot that grows from nothing to the
/// band's width over the second. 401 without a known token, 400 for another body. A test can queue its own
/// answers instead.
class GraphicsRoutes {
public:
    GraphicsRoutes(FakeServer& http, const IdentityRoutes& identity);

    /// The answer to the next page request, instead of the page.
    void queue(const FakeServer::Reply& reply) { queued_.enqueue(reply); }

private:
    FakeServer::Reply page(const FakeServer::Request& request);

    const IdentityRoutes& identity_;
    QQueue<FakeServer::Reply> queued_;
};

}  // namespace kestrune
