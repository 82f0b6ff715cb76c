/*
 * Answers HTTP requests about caption styles out of a JSON catalog kept as text in body_. The list
 * route sends that text as it is, while the prompt and preview routes parse it again on each
 * request to find one style, so a body set through answer() changes what the three of them say.
 * serveStandIn swaps in the larger catalog and adds a route per sample clip, whose work runs on
 * pool threads and returns to the application's thread to be sent. The handlers of the first three
 * routes keep a pointer to this object, so it has to live as long as the server may call them.
 */
#include "server/CaptionRoutes.h"

#include "server/CaptionSamples.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrune {

namespace {

// The preview page: the style's words lit up one after another, over nothing (the page is transparent, so
// the backdrop behind the view shows). The style comes in as JSON; the page draws it at the size it is shown.
const char* previewPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:transparent;overflow:hidden}
#line{position:absolute;left:6%;right:6%;top:62%;display:flex;flex-wrap:wrap;justify-content:center;gap:.25em}
.w{padding:0;border-radius:4px;transition:transform .12s}
</style></head><body><div id="line"></div><script>
const style = __STYLE__;
const c = style.colors || {};
const words = ["Every","word","you","say","lit","up"];
const line = document.getElementById("line");
line.style.fontFamily = (style.font || "Inter") + ", Inter, sans-serif";
line.style.fontSize = Math.max(12, Math.round(window.innerWidth * 0.09)) + "px";
line.style.fontWeight = style.weight || 800;
if (style.italic) line.style.fontStyle = "italic";
const spans = words.map(w => {
  const s = document.createElement("span");
  s.className = "w";
  s.textContent = style.upper ? w.toUpperCase() : w;
  if (style.outline) s.style.webkitTextStroke = "1.5px " + style.outline.color;
  if (style.glow) s.style.textShadow = "0 0 6px " + style.glow.color;
  line.appendChild(s);
  return s;
});
let at = 0;
function draw() {
  spans.forEach((s, i) => {
    const now = i === at;
    const box = now && style.activeBox;
    s.style.color = now ? (box && box.textColor || c.active || c.upcoming || "#fff") : (c.upcoming || "#fff");
    s.style.opacity = now || i < at ? 1 : (c.upcomingOpacity || (c.upcomingHidden ? 0.35 : 1));
    s.style.background = box ? box.color : "transparent";
    s.style.padding = box ? "2px 5px" : "0";
    s.style.transform = now ? "scale(1.08)" : "none";
  });
  at = (at + 1) % spans.length;
}
draw();
setInterval(draw, 380);
</script></body></html>)html";

// Builds the prompt from the style object alone, with defaults for a missing font and missing
// colours. The five values go into one arg() call, which fills the places in a single pass, so a
// name that itself contains "%2" stays as it is. For neon-pop the text starts: Word-by-word
// captions in the "Neon pop" style: Inter text, upcoming words in #ffffff, the word being spoken
// in #39ff14.
QString promptFor(const QJsonObject& style) {
    const QJsonObject c = style.value("colors").toObject();
    QString text = QStringLiteral("Word-by-word captions in the \"%1\" style: %2 text%3, upcoming words in %4, "
                                  "the word being spoken in %5")
                       .arg(style.value("name").toString(), style.value("font").toString("Montserrat"),
                            style.value("upper").toBool() ? QStringLiteral(" in capitals") : QString(),
                            c.value("upcoming").toString("#ffffff"),
                            c.value("active").toString(c.value("upcoming").toString("#ffffff")));
    // The optional looks add a clause just when the style has the key: sunset gains ", outlined in
    // #2b1a10", neon-pop ", glowing #39ff14". The full stop comes with the closing sentence.
    if (style.contains("outline"))
        text += QStringLiteral(", outlined in %1").arg(style.value("outline").toObject().value("color").toString());
    if (style.contains("glow"))
        text += QStringLiteral(", glowing %1").arg(style.value("glow").toObject().value("color").toString());
    if (style.contains("activeBox"))
        text += QStringLiteral(", the spoken word on a %1 box").arg(style.value("activeBox").toObject().value("color").toString());
    return text + QStringLiteral(". Show one short line at a time, low in the frame, and light each word as it is said.\n");
}

}  // namespace

// status_ starts at 200 from its own initializer, so a new object serves the default catalog until
// answer() or serveStandIn says otherwise.
CaptionRoutes::CaptionRoutes(FakeServer& http) : http_(http), body_(defaultCatalog()) {
    http.route(QStringLiteral("/captions/styles"), [this](const FakeServer::Request& request) {
        // Counted before the method is checked, so a refused POST counts too; prompt and preview
        // requests do not.
        ++requests_;
        if (request.method != "GET") return FakeServer::Reply::raw(405, "text/plain", "method not allowed");
        // Both members are read at the moment of the request, so answer() takes effect on the next
        // one. The content type stays JSON even with a failure status.
        return FakeServer::Reply::raw(status_, "application/json", body_);
    });
    http.route(QStringLiteral("/captions/prompt"), [this](const FakeServer::Request& request) {
        if (request.method != "GET") return FakeServer::Reply::raw(405, "text/plain", "method not allowed");
        // Decoded fully because the catalog holds plain ids: "neon%2Dpop" has to find "neon-pop".
        const QJsonObject style = styleObject(QUrlQuery(request.query).queryItemValue("id", QUrl::FullyDecoded));
        // A style found by its id holds at least that id, so an empty object can stand for "not
        // found".
        if (style.isEmpty()) return FakeServer::Reply::raw(404, "text/plain", "no such style");
        return FakeServer::Reply::raw(200, "text/plain; charset=utf-8", promptFor(style).toUtf8());
    });
    // The id comes in the parameter "style" here, not "id". The w and h of the query are not read:
    // the page sizes its text from its own window, 9% of the width but at least 12 px, so a width
    // of 180 px gives 16 px.
    http.route(QStringLiteral("/captions/preview"), [this](const FakeServer::Request& request) {
        if (request.method != "GET") return FakeServer::Reply::raw(405, "text/plain", "method not allowed");
        const QJsonObject style = styleObject(QUrlQuery(request.query).queryItemValue("style", QUrl::FullyDecoded));
        if (style.isEmpty()) return FakeServer::Reply::raw(404, "text/plain", "no such style");
        // The style as a script value: JSON, with "<" escaped so that no text of it can close the script.
        QByteArray json = QJsonDocument(style).toJson(QJsonDocument::Compact);
        json.replace("<", "\\u003c");
        // A fresh copy for each request, so that the placeholder is still in the template for the
        // next one.
        QByteArray page(previewPage);
        page.replace("__STYLE__", json);
        return FakeServer::Reply::raw(200, "text/html; charset=utf-8", page);
    });
}

CaptionRoutes::~CaptionRoutes() = default;

// Finds a style by parsing body_ anew, so it follows whatever answer() set last; status_ plays no
// part, and prompts still work while the list route is made to fail with a body that holds the
// style. A body that is not a JSON array gives an empty array and so no style. With duplicate ids
// the first entry wins.
QJsonObject CaptionRoutes::styleObject(const QString& id) const {
    // An entry without an id reads as "" below, so an empty id would match it, as with the last
    // entry of the default catalog.
    if (id.isEmpty()) return {};
    for (const QJsonValue& v : QJsonDocument::fromJson(body_).array())
        if (v.toObject().value("id").toString() == id) return v.toObject();
    return {};
}

// The handler holds its own copy of the bytes and does not use this object. Serving the same path
// again replaces the clip. A path that also has an async route, as after serveStandIn, keeps
// answering from that one, because the server looks there first.
void CaptionRoutes::serveSample(const QString& path, const QByteArray& mp4) {
    http_.route(path, [mp4](const FakeServer::Request& request) {
        if (request.method != "GET") return FakeServer::Reply::raw(405, "text/plain", "method not allowed");
        return FakeServer::Reply::raw(200, "video/mp4", mp4);
    });
}

// The route shares ownership of samples and copies the style, so it needs no CaptionRoutes object.
// Nothing is made when the route is set up, only when the first GET comes in.
void CaptionRoutes::serveMadeClip(FakeServer& http, const QString& path, std::shared_ptr<CaptionSamples> samples,
                                  const QJsonObject& style) {
    // Made off the server's thread the first time (a second or so), then read from the folder.
    http.asyncRoute(path, [samples, style](const FakeServer::Request& request, FakeServer::Respond respond) {
        if (request.method != "GET") {
            respond(FakeServer::Reply::raw(405, "text/plain", "method not allowed"));
            return;
        }
        // clipFor may block for as long as ffmpeg and the renderer take, so it runs on a pool
        // thread. The job captures samples and style again, which keeps them alive even if the
        // route is replaced meanwhile. Dropping the future at the end of the handler neither waits
        // for the job nor cancels it.
        auto made = QtConcurrent::run([samples, style] { return samples->clipFor(style); });
        // Launch::Async puts this step on a pool thread as well, so reading the whole file does
        // not hold up the server either.
        made.then(QtFuture::Launch::Async, [respond](const QString& file) {
            QFile clip(file);
            // clipFor reports failure as an empty path, which becomes the 500 below, as does a
            // file that cannot be opened.
            const bool ok = !file.isEmpty() && clip.open(QIODevice::ReadOnly);
            const QByteArray bytes = ok ? clip.readAll() : QByteArray();
            // The reply ends in the server's socket and its table of connections, which belong to
            // one thread. Invoking through the application object queues the call to the
            // application's thread, so the server has to live there. The bytes are captured by
            // value because this function returns before the call runs.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [respond, ok, bytes] {
                respond(ok ? FakeServer::Reply::raw(200, "video/mp4", bytes)
                           : FakeServer::Reply::raw(500, "text/plain", "the sample could not be made"));
            });
        });
    });
}

// Switches the catalog first, because the loop below reads the styles back from body_. A later
// reset() brings back the default catalog but leaves the clip routes in place.
void CaptionRoutes::serveStandIn(const QString& clipFolder) {
    answer(200, standInCatalog());
    // One object for the whole catalog, so that its locks and its folder are shared by the clip
    // routes.
    samples_ = std::make_shared<CaptionSamples>(clipFolder);
    for (const QJsonValue& v : QJsonDocument::fromJson(body_).array()) {
        const QJsonObject style = v.toObject();
        // The server matches routes on the path without its query, so
        // "/captions/samples/hype.mp4?v=1" has to be registered as "/captions/samples/hype.mp4".
        const QString path = style.value("video").toString().section('?', 0, 0);
        // A style without a video has no path to serve; it stays in the catalog without a clip
        // route.
        if (path.isEmpty()) continue;
        serveMadeClip(http_, path, samples_, style);
    }
}

// The entries vary in what they leave out, which exercises the defaults: hype has neither font nor
// active colour, so its prompt says Montserrat and uses #000 for both kinds of word. The last
// entry has no id: the list route sends it, but styleObject cannot find it. None of them names a
// video, so this catalog needs no clip routes.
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

// Every entry has an id and a video path that serveStandIn turns into a route. Ids have to stay
// unique, since the clip's file and its lock go by the id. A clip already in the folder is used
// again without looking at the style, so changed colours show up in it only after the old file is
// removed. The active colours are written with six digits because the footage accepts no shorter
// form.
QByteArray CaptionRoutes::standInCatalog() {
    // The built-in ids keep their own look in the app and take the server's clip, tags and source.
    return R"json([
 {"id":"hype","name":"Hype","font":"Bangers-Regular","upper":true,"colors":{"upcoming":"#ffffff","active":"#ffff00"},
  "outline":{"color":"#000000"},"video":"/captions/samples/hype.mp4?v=1","tags":["bold","loud"],
  "original":{"source":"Studio","categories":["Viral","Bold"],"name":"Hype","index":1}},
 {"id":"explosive","name":"Explosive","font":"ArchivoBlack-Regular","colors":{"upcoming":"#ffde00","active":"#ffffff"},
  "glow":{"color":"#ff9400"},"video":"/captions/samples/explosive.mp4?v=1","tags":["bold","glow"],
  "original":{"source":"Studio","categories":["Hype"],"name":"Boom","index":2}},
 {"id":"vibrant","name":"Vibrant","font":"ArchivoBlack-Regular","colors":{"upcoming":"#ffffff","active":"#ffffff"},
  "video":"/captions/samples/vibrant.mp4?v=1","tags":["bold"]},
 {"id":"word-focus","name":"Word focus","font":"ArchivoBlack-Regular","upper":true,
  "colors":{"upcoming":"#ffffff","active":"#ffffff"},"activeBox":{"color":"#f77000"},
  "video":"/captions/samples/word-focus.mp4?v=1","tags":["highlight"],
  "original":{"source":"Clipper","categories":["Attention","Bold"],"name":"Focus"}},
 {"id":"classic","name":"Classic","colors":{"upcoming":"#ffffff","active":"#ffffff"},
  "video":"/captions/samples/classic.mp4?v=1","tags":["minimal"]},
 {"id":"default","name":"Default","colors":{"upcoming":"#ffffff","active":"#ffff00"},
  "video":"/captions/samples/default.mp4?v=1"},
 {"id":"fast","name":"Fast","colors":{"upcoming":"#ffffff","active":"#00e5ff"},
  "video":"/captions/samples/fast.mp4?v=1","tags":["active"]},
 {"id":"line-focus","name":"Line focus","colors":{"upcoming":"#ffffff","active":"#1428f0"},
  "video":"/captions/samples/line-focus.mp4?v=1","tags":["highlight"]},
 {"id":"minimalist","name":"Minimalist","colors":{"upcoming":"#ffffff","active":"#ffffff"},
  "video":"/captions/samples/minimalist.mp4?v=1","tags":["minimal"],
  "original":{"source":"Wordly","categories":["Minimal"],"name":"Quiet","index":4}},
 {"id":"neo-minimal","name":"Neo minimal","colors":{"upcoming":"#ffffff","active":"#ff2e54"},
  "video":"/captions/samples/neo-minimal.mp4?v=1","tags":["minimal"]},
 {"id":"retro-gaming","name":"Retro gaming","font":"PressStart2P-Regular","colors":{"upcoming":"#ffffff","active":"#14147f"},
  "video":"/captions/samples/retro-gaming.mp4?v=1","tags":["retro"],
  "original":{"source":"Wordly","categories":["Retro"],"name":"8-bit","index":9}},
 {"id":"neon-pop","name":"Neon pop","font":"Inter","group":"Trending","weight":800,
  "colors":{"upcoming":"#ffffff","active":"#39ff14","upcomingOpacity":0.6},"glow":{"color":"#39ff14"},
  "video":"/captions/samples/neon-pop.mp4?v=1","tags":["bold","neon","glow"],
  "original":{"source":"Clipper","categories":["Trending","Viral"],"name":"Glow up","index":12}},
 {"id":"sunset","name":"Sunset","font":"Inter","group":"Trending","upper":true,
  "colors":{"upcoming":"rgb(255, 236, 210)","active":"#ff7a59"},"outline":{"color":"#2b1a10"},"also":["Classic"],
  "video":"/captions/samples/sunset.mp4?v=1","tags":["warm"]},
 {"id":"boxed","name":"Boxed","font":"Inter","group":"Clean","weight":700,
  "colors":{"upcoming":"#ffffff","active":"#111111"},"activeBox":{"color":"#ffc400","textColor":"#111111"},
  "video":"/captions/samples/boxed.mp4?v=1","tags":["minimal","highlight"],
  "original":{"source":"Subtitle Lab","categories":["Simple"],"name":"Box"}},
 {"id":"heavy-type","name":"Heavy type","font":"ArchivoBlack-Regular","group":"Trending","weight":900,"upper":true,
  "colors":{"upcoming":"#ffffff","active":"#ff3b30"},"outline":{"color":"#000000"},
  "video":"/captions/samples/heavy-type.mp4?v=1","tags":["heavy"]}
])json";
}

}  // namespace kestrune
