#pragma once

#include "tests/support/FakeServer.h"

#include <QByteArray>

namespace kestrune {

/// The stand-in's caption catalog: `GET /captions/styles` answers a JSON array of style objects (a few
/// styles of its own in two groups, and one built-in id with its server extras). Tests can make it fail or
/// answer another body. Tests add sample clips of their own.
class CaptionRoutes {
public:
    explicit CaptionRoutes(FakeServer& http);

    /// The catalog the route answers by default.
    static QByteArray defaultCatalog();

    /// The next answers: this status and body (until reset).
    void answer(int status, const QByteArray& body) {
        status_ = status;
        body_ = body;
    }
    void reset() { answer(200, defaultCatalog()); }
    /// A style's sample clip at `path` ("/captions/samples/<name>.mp4"): answers `mp4` as video/mp4.
    void serveSample(const QString& path, const QByteArray& mp4);
    /// Requests for a sample path so far.
    int sampleRequests(const QString& path) const { return http_.requestsTo(path).size(); }
    int requests() const { return requests_; }

private:
    FakeServer& http_;
    int status_ = 200;
    QByteArray body_;
    int requests_ = 0;
};

}  // namespace kestrune
