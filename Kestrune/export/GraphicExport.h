#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace kestrune {

/// The figures of exporting one animated graphics template to a file of its own: the page request to the
/// server, the checks of its reply, the output geometry and codec, and the file's name.
namespace GraphicExport {

/// Kinds of file, in this order; the raw value is also the extension.
enum class Format { mp4, gif, mov };
QString rawValue(Format format);
std::optional<Format> formatFromRaw(const QString& raw);

/// The choices of one export.
struct Options {
    Format format = Format::mp4;
    bool transparent = false;  // takes effect for GIF and MOV only
    std::int64_t shortSide = 1080;
    QString shape = QStringLiteral("card");
    bool operator==(const Options&) const = default;
};

/// The server's page: the graphics HTML, its length and its page size.
struct Page {
    QString html;
    double seconds = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

/// "Couldn't get this graphic from Kestro's server. Check your connection and try again."
extern const char* const serverText;

/// The JSON body of the page request: exactly `template`, `fields` and `shape`.
QByteArray requestBody(const QString& templateID, const QJsonObject& fields, const Options& options);
/// The reply accepted only with status 200, a JSON object, a string `html`, a number `seconds` and whole
/// numbers `width` and `height`; none otherwise (the caller fails with `serverText`).
std::optional<Page> parseReply(int status, const QByteArray& body);

/// The video codec of a movie export.
enum class Codec { h264, hevc, prores4444 };

/// Everything derived before the first frame.
struct Geometry {
    int fps = 30;            // 25 for GIF
    double ratio = 1;        // shortSide / min(width, height)
    std::int64_t width = 0;  // even, at least 2
    std::int64_t height = 0;
    std::int64_t frames = 1;    // at least 1
    double captureScale = 1;    // r below 1, else max(r / 1.25, 1)
    Codec codec = Codec::h264;  // MOV with transparency: ProRes 4444 (the HEVC encoder here has no alpha)
    std::int64_t bitRate = 0;   // width x height x 6
    double frameTime(std::int64_t i) const { return double(i) / fps; }
};
/// RenderError with a sentence for the user when the page size or `shortSide` is not positive, `seconds`
/// is not a finite number of at least 0, or a figure is too large to render (sides above 8192 pixels, more
/// than an hour of frames).
Geometry geometry(const Page& page, const Options& options);

/// The file's name in the temporary folder: the name with "/" as "-", " (transparent)" when asked for
/// (whatever the format), ".", the extension.
QString fileName(const QString& name, const Options& options);

}  // namespace GraphicExport

}  // namespace kestrune
