#pragma once

#include "server/FakeServer.h"

#include <QByteArray>
#include <memory>

namespace kestrune {

class CaptionSamples;

/// The stand-in's video styles. `GET /styles/video` answers a JSON array of style objects: by default a few
/// styles in two groups, one without a group and one malformed entry (tests can make it fail or answer
/// another body); `serveStandIn` switches to the stand-in program's catalog, each style with a sample clip
/// made once by the program's renderer in the colours of the caption style it brings.
class VideoStyleRoutes {
public:
    explicit VideoStyleRoutes(FakeServer& http);
    ~VideoStyleRoutes();

    static QByteArray defaultCatalog();
    static QByteArray standInCatalog();

    /// The next answers: this status and body (until reset).
    void answer(int status, const QByteArray& body) {
        status_ = status;
        body_ = body;
    }
    void reset() { answer(200, defaultCatalog()); }
    /// The stand-in program's catalog, its clips made into and kept in `clipFolder`.
    void serveStandIn(const QString& clipFolder);
    int requests() const { return requests_; }

private:
    FakeServer& http_;
    int status_ = 200;
    QByteArray body_;
    int requests_ = 0;
    std::shared_ptr<CaptionSamples> samples_;
};

}  // namespace kestrune
