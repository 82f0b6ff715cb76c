#pragma once

#include "server/FakeServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <memory>

namespace kestrune {

class CaptionSamples;

/// The stand-in's caption styles. `GET /captions/styles` answers a JSON array of style objects: by default a
/// few styles of its own in two groups and one built-in id with its server extras (tests can make it fail or
/// answer another body); `serveStandIn` switches to the catalog of the stand-in program: every built-in
/// style and a few more, each with a sample clip made once by the program's renderer. `GET /captions/prompt?id=`
/// answers a style's prompt as text; `GET /captions/preview?style=&w=&h=` a page that draws the style's
/// captions live on a transparent background.
class CaptionRoutes {
public:
    explicit CaptionRoutes(FakeServer& http);
    ~CaptionRoutes();

    /// The catalog the route answers by default.
    static QByteArray defaultCatalog();
    /// The stand-in program's catalog: the built-in ids and more, with sample clips and sources.
    static QByteArray standInCatalog();

    /// The next answers: this status and body (until reset).
    void answer(int status, const QByteArray& body) {
        status_ = status;
        body_ = body;
    }
    void reset() { answer(200, defaultCatalog()); }
    /// The stand-in program's catalog, its clips made into and kept in `clipFolder`.
    void serveStandIn(const QString& clipFolder);
    /// A clip made by `samples` for a style object at `path`, on first ask (off the server's thread).
    static void serveMadeClip(FakeServer& http, const QString& path, std::shared_ptr<CaptionSamples> samples,
                              const QJsonObject& style);
    /// A style's sample clip at `path` ("/captions/samples/<name>.mp4"): answers `mp4` as video/mp4.
    void serveSample(const QString& path, const QByteArray& mp4);
    /// Requests for a sample path so far.
    int sampleRequests(const QString& path) const { return http_.requestsTo(path).size(); }
    int requests() const { return requests_; }

private:
    QJsonObject styleObject(const QString& id) const;

    FakeServer& http_;
    int status_ = 200;
    QByteArray body_;
    int requests_ = 0;
    std::shared_ptr<CaptionSamples> samples_;
};

}  // namespace kestrune
