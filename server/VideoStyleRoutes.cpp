#include "server/VideoStyleRoutes.h"

#include "server/CaptionRoutes.h"
#include "server/CaptionSamples.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrune {

VideoStyleRoutes::VideoStyleRoutes(FakeServer& http) : http_(http), body_(defaultCatalog()) {
    // Reads status_ and body_ at each request, so a later change shows without registering the
    // route again. Requests refused for their method are counted too.
    http.route(QStringLiteral("/styles/video"), [this](const FakeServer::Request& request) {
        ++requests_;
        if (request.method != "GET") return FakeServer::Reply::raw(405, "text/plain", "method not allowed");
        return FakeServer::Reply::raw(status_, "application/json", body_);
    });
}

VideoStyleRoutes::~VideoStyleRoutes() = default;

// The entries are uneven: "calm" names no captions, "vlog" has no "does", "fresh" has no group,
// and the last has a number for its id. None has a video.
QByteArray VideoStyleRoutes::defaultCatalog() {
    return R"json([
 {"id":"punchy","name":"Punchy","group":"Popular","tagline":"Fast cuts and loud captions.",
  "does":["Cuts every pause","Zooms on the punchlines"],"captions":"hype","tags":["fast","bold"]},
 {"id":"calm","name":"Calm","group":"Popular","tagline":"Slow and clean.","does":["Keeps the pauses"],
  "tags":["minimal"]},
 {"id":"vlog","name":"Vlog diary","group":"Everyday","tagline":"Your day, told warmly.",
  "captions":"classic","tags":["warm","fast"]},
 {"id":"fresh","name":"Fresh","tagline":"Just in."},
 {"id":7,"name":"A number as id, dropped"}
])json";
}

QByteArray VideoStyleRoutes::standInCatalog() {
    return R"json([
 {"id":"punchy","name":"Punchy","group":"Popular","tagline":"Fast cuts, zooms on the big lines and loud captions.",
  "does":["Cuts every pause","Zooms in on the punchlines","Adds a whoosh to each cut"],"captions":"hype",
  "tags":["fast","bold"],"video":"/styles/samples/punchy.mp4?v=1"},
 {"id":"storyteller","name":"Storyteller","group":"Popular","tagline":"Lets the story breathe, with gentle captions.",
  "does":["Keeps the pauses that matter","Slow push-ins on faces"],"captions":"classic",
  "tags":["calm","warm"],"video":"/styles/samples/storyteller.mp4?v=1"},
 {"id":"clean-talk","name":"Clean talk","group":"Popular","tagline":"A talking head, tidy and clear.",
  "does":["Trims filler words","Even sound"],"captions":"minimalist","tags":["minimal","calm"],
  "video":"/styles/samples/clean-talk.mp4?v=1"},
 {"id":"hype-reel","name":"Hype reel","group":"Energetic","tagline":"Beats, flashes and big words.",
  "does":["Cuts to the beat","Flash on each cut"],"captions":"explosive","tags":["fast","bold","music"],
  "video":"/styles/samples/hype-reel.mp4?v=1"},
 {"id":"retro-arcade","name":"Retro arcade","group":"Energetic","tagline":"Pixel captions and a warm grain.",
  "does":["Film grain","Pixel captions"],"captions":"retro-gaming","tags":["retro","bold"],
  "video":"/styles/samples/retro-arcade.mp4?v=1"},
 {"id":"plain","name":"Plain","group":"Simple","tagline":"Only your cuts, nothing on top.","does":[],
  "tags":[]}
])json";
}

void VideoStyleRoutes::serveStandIn(const QString& clipFolder) {
    answer(200, standInCatalog());
    samples_ = std::make_shared<CaptionSamples>(clipFolder);
    // A style's clip is drawn in the colours of the caption style it brings.
    QHash<QString, QJsonObject> captionStyles;
    // Indexed by id so that each video style can find the caption style it names.
    for (const QJsonValue& v : QJsonDocument::fromJson(CaptionRoutes::standInCatalog()).array())
        captionStyles.insert(v.toObject().value("id").toString(), v.toObject());
    for (const QJsonValue& v : QJsonDocument::fromJson(body_).array()) {
        const QJsonObject style = v.toObject();
        // Drops the query, so "/styles/samples/punchy.mp4?v=1" is registered as
        // "/styles/samples/punchy.mp4". An entry without a video, such as "plain", gives an empty
        // path and gets no route.
        const QString path = style.value("video").toString().section('?', 0, 0);
        if (path.isEmpty()) continue;
        // A copy of the caption style, relabelled with the video style's id and name: "punchy"
        // takes the "hype" look but goes by "Punchy". If no caption style has that id, the look
        // holds just those two fields.
        QJsonObject look = captionStyles.value(style.value("captions").toString());
        look.insert("id", style.value("id"));
        look.insert("name", style.value("name"));
        CaptionRoutes::serveMadeClip(http_, path, samples_, look);
    }
}

}  // namespace kestrune
