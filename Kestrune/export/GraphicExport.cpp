/*
 * Turns a server's graphic reply into the numbers needed to export it as a movie or GIF. The reply
 * is parsed into a page, and the geometry is then worked out from that page and the chosen
 * options. Parsing answers with an empty optional when the reply is malformed, while sizes and
 * lengths that can't be exported throw a RenderError with a text for the user. The functions keep
 * no state between calls.
 */
#include "Kestrune/export/GraphicExport.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

#include "KestruneCore/media/RenderError.h"

namespace kestrune::GraphicExport {

const char* const serverText =
    "Couldn't get this graphic from Kestro's server. Check your connection and try again.";

namespace {
constexpr std::int64_t maxSide = 8192;
constexpr double maxSeconds = 3600;

std::int64_t nearest(double x) {
    return std::int64_t(std::llround(x));
}  // halves away from zero

std::optional<std::int64_t> wholeNumber(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The 9e15 limit lies just under 2^53, the range in which a double holds every integer
    // exactly. 1080.0 passes, 1080.5 does not.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9e15) return std::nullopt;
    return std::int64_t(d);
}
}  // namespace

QString rawValue(Format format) {
    switch (format) {
        case Format::gif:
            return QStringLiteral("gif");
        case Format::mov:
            return QStringLiteral("mov");
        default:
            return QStringLiteral("mp4");
    }
}

std::optional<Format> formatFromRaw(const QString& raw) {
    if (raw == u"mp4") return Format::mp4;
    if (raw == u"gif") return Format::gif;
    if (raw == u"mov") return Format::mov;
    return std::nullopt;
}

QByteArray requestBody(const QString& templateID, const QJsonObject& fields, const Options& options) {
    return QJsonDocument(QJsonObject{{"template", templateID}, {"fields", fields}, {"shape", options.shape}})
        .toJson(QJsonDocument::Compact);
}

// Checks types only: a zero width or a negative length still gives a page, and geometry is what
// refuses it.
std::optional<Page> parseReply(int status, const QByteArray& body) {
    if (status != 200) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value("html").isString() || !o.value("seconds").isDouble()) return std::nullopt;
    const auto width = wholeNumber(o.value("width"));
    const auto height = wholeNumber(o.value("height"));
    if (!width || !height) return std::nullopt;
    return Page{o.value("html").toString(), o.value("seconds").toDouble(), *width, *height};
}

Geometry geometry(const Page& page, const Options& options) {
    if (page.width <= 0 || page.height <= 0) throw RenderError("This graphic has no size to export.");
    if (options.shortSide <= 0) throw RenderError("Choose a size for the export.");
    if (!std::isfinite(page.seconds) || page.seconds < 0 || page.seconds > maxSeconds)
        throw RenderError("This graphic's length can't be exported.");
    Geometry g;
    g.fps = options.format == Format::gif ? 25 : 30;
    g.ratio = double(options.shortSide) / double(std::min(page.width, page.height));
    // Halving, rounding and doubling keeps both sides even: at ratio 1 a height of 333 becomes 2 *
    // 167 = 334. A 1920x1080 page with short side 720 gives 1280x720.
    const double w = 2.0 * double(nearest(g.ratio * double(page.width) / 2));
    const double h = 2.0 * double(nearest(g.ratio * double(page.height) / 2));
    // Compared while still double, so only sizes up to 8192 are converted to integers below.
    if (!(w <= maxSide && h <= maxSide))
        throw RenderError("This export is too large. Choose a smaller size.");
    g.width = std::max<std::int64_t>(2, std::int64_t(w));
    g.height = std::max<std::int64_t>(2, std::int64_t(h));
    // A still of 0 seconds gets one frame; 2.5 seconds of GIF is 62.5, rounded up to 63.
    g.frames = std::max<std::int64_t>(1, nearest(page.seconds * g.fps));
    // Shrinking captures at the final scale. Enlarging captures somewhat smaller, but never below
    // the page's own size: ratio 2 gives 1.6, ratio 1.2 gives 1.
    g.captureScale = g.ratio < 1 ? g.ratio : std::max(g.ratio / 1.25, 1.0);
    if (options.transparent && options.format == Format::mov)
        g.codec = Codec::prores4444;
    else
        g.codec = g.width * g.height > 1920 * 1088 ? Codec::hevc : Codec::h264;
    g.bitRate = g.width * g.height * 6;
    return g;
}

QString fileName(const QString& name, const Options& options) {
    // A slash would otherwise be read as a folder: "A/B" as a transparent mov becomes "A-B
    // (transparent).mov".
    QString base = name;
    base.replace(u'/', u'-');
    if (options.transparent) base += QStringLiteral(" (transparent)");
    return base + u'.' + rawValue(options.format);
}

}  // namespace kestrune::GraphicExport
