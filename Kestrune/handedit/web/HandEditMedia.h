#pragma once

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <cstdint>
#include <filesystem>
#include <optional>

class QUrl;
class QWebEngineUrlRequestJob;

namespace kestrune {

/// Serves one folder's files to the timeline editor's page: the project's media under
/// `kestrune-media://<project folder>/media/<file>` and the look preview's movies under `kestrune-look://`.
/// Only the last path component names the file; a name that begins with a dot, holds a slash or a NUL, or
/// names anything but a regular file inside the folder (a link leading out of it included) is not found.
/// A clip analysed as HDR is served from its standard-range proxy when the project's analysis names one, and
/// a HEIC or HEIF picture as a JPEG (converted on a worker thread). Byte ranges are honoured: the engine
/// answers 206 with the range it read from the device, which reads the file lazily on the engine's own thread,
/// a piece at a time, never whole; a range that starts past the end fails the request.
class HandEditMedia : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static constexpr const char* mediaScheme = "kestrune-media";
    static constexpr const char* lookScheme = "kestrune-look";
    /// The file a request is answered with: `file` (of type `mime`), or the bytes of a converted picture.
    struct Served {
        std::filesystem::path file;
        QByteArray mime;
        /// Set for a HEIC or HEIF picture, which is converted to a JPEG when it is served.
        bool convert = false;
    };

    /// Registers both scheme names with the web engine. Must run before the application object is made.
    static void registerSchemes();

    explicit HandEditMedia(std::filesystem::path media, QObject* parent = nullptr);

    const std::filesystem::path& media() const { return media_; }

    /// What a request for `url` is answered with, or none for "not found".
    std::optional<Served> find(const QUrl& url) const;
    /// True when a `Range` header asks only for bytes past the end of a file of `size` bytes.
    static bool pastTheEnd(const QByteArray& range, std::int64_t size);
    /// Where a suffix range ("bytes=-N") of a file of `size` bytes starts; 0 for every other range.
    static std::int64_t suffixStart(const QByteArray& range, std::int64_t size);
    /// The standard-range proxy to serve for the media file `name`, from the analysis beside the folder.
    std::optional<std::filesystem::path> proxyFile(const QString& name) const;
    /// The content type of a media file by its extension.
    static QByteArray mimeType(const std::filesystem::path& file);

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::filesystem::path media_;
};

}  // namespace kestrune
