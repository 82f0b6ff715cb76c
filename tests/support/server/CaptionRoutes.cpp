/*
 * Answers the caption catalog and sample clips on the test server, where the catalog handler reads
 * the current status and body at each request, so a change made between two requests shows in the
 * second.
 */
#include "tests/support/server/CaptionRoutes.h"

namespace kestrune {

// The handler keeps `this`, so the object must outlive the requests the server hands it. Requests
// of other methods are counted too, and get 405 whatever status a test has set.
CaptionRoutes::CaptionRoutes(FakeServer& http) : http_(http), body_(defaultCatalog()) {
    http.route(QStringLiteral("/captions/styles"), [this](const FakeServer::Request& request) {
        ++requests_;
        if (request.method != "GET") return FakeServer::Reply::raw(405, "text/plain", "method not allowed");
        return FakeServer::Reply::raw(status_, "application/json", body_);
    });
}

// The bytes are captured by value, so the caller's array may go once this returns. These requests
// leave `requests_` alone.
void CaptionRoutes::serveSample(const QString& path, const QByteArray& mp4) {
    http_.route(path, [mp4](const FakeServer::Request& request) {
        if (request.method != "GET") return FakeServer::Reply::raw(405, "text/plain", "method not allowed");
        return FakeServer::Reply::raw(200, "video/mp4", mp4);
    });
}

QByteArray CaptionRoutes::defaultCatalog() {
    return R"json([
 {"id":"hype","name":"Hype (server)","colors":{"upcoming":"#000"},"tags":["bold"],
  "original":{"source":"Studio","categories":["Viral","Bold"],"name":"Hype","index":3}},
 {"id":"neon-pop","name":"Neon pop","font":"Inter","group":"Trending","weight":800,
  "colors":{"upcoming":"#ffffff","active":"#39ff14","upcomingOpacity":0.6},
  "glow":{"color":"#39ff14"},"tags":["bold","neon"]},
 {"id":"sunset","name":"Sunset","font":"Inter","group":"Trending","upper":true,
  "colors":{"upcoming":"rgb(255, 236, 210)","active":"#ff7a59"},"outline":{"color":"#2b1a10"},"also":["Classic"]},
 {"id":"boxed","name":"Boxed","font":"Inter","group":"Clean",
  "colors":{"upcoming":"#fff","active":"#111"},"activeBox":{"color":"#ffc400","textColor":"#111"},
  "tags":["minimal"]},
 {"name":"No id, dropped","colors":{"upcoming":"#fff"}}
])json";
}

}  // namespace kestrune
