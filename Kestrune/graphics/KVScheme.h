#pragma once

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class QWebEngineUrlRequestJob;

namespace kestrune {

struct EditDocument;

/// The handler of the `kv` URL scheme of one group of capture views: the graphics page (kv://page/...),
/// the program's page scripts (kv://lib/<name>), fonts (kv://font/<name>), files of the motion runtime
/// (kv://motion/<path>) and still frames of the edit's clips (kv://frame/<clip>/<seconds>[.jpg]).
/// Names are plain: a name with a folder part, "..", a leading dot or a back-slash is refused, so that a
/// page reads nothing outside the folders of its routes. Lives on the main thread.
class KVScheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    /// A clip's still frame: the encoded picture and its type. Throws with the text the page gets.
    struct Still {
        QByteArray bytes;
        QByteArray mime;
    };
    /// Draws a clip's frame at a time; called on a worker thread.
    using FrameSource = std::function<Still(const std::string& clip, double seconds)>;
    /// Folders the routes read from.
    struct Folders {
        std::filesystem::path lib;     // page scripts: zf-runtime.js, kv-fingerprint.js ...
        std::filesystem::path fonts;   // fonts shipped with the page scripts
        std::filesystem::path motion;  // the motion runtime in use (built-in or downloaded)
    };

    /// Registers the scheme name with the web engine. Must run before the application object is made.
    static void registerScheme();
    /// The graphics resources shipped with the program: `graphics` in its data folder (DataFolder.h).
    static std::filesystem::path resourceFolder();
    /// The built-in folders of the program's resources.
    static Folders builtInFolders();

    KVScheme(QString html, FrameSource frames, Folders folders = builtInFolders(), QObject* parent = nullptr);
    ~KVScheme() override;

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    /// The page with the page runtime injected as the route serves it.
    static QByteArray pageWithRuntime(const QString& html);
    /// The seconds of a frame request's time component ("2.5", "2.5.jpg", "3"), or none.
    static std::optional<double> frameSeconds(const QString& component);
    /// True when `name` is one plain file name (no folder parts, no "..", no leading dot).
    static bool plainName(const QString& name);

    /// Extra rotations of the edit's clips in degrees, by clip id (the edit's `clips` entries).
    using Rotations = std::map<std::string, int>;
    /// The rotations an edit gives its clips.
    static Rotations rotationsOf(const EditDocument& doc);
    /// A frame source over the media files of the edit's clips: PNG photos pass through unchanged, other
    /// clips give the picture the render draws of them at the time (a photo upright by its orientation, a
    /// video frame turned by its display matrix and by `rotations`) as a JPEG of quality 0.92.
    static FrameSource mediaFrames(std::map<std::string, std::filesystem::path> media, Rotations rotations = {});

    /// Fetches a font that the folders lack (see FontFetch); without one such fonts are answered with the
    /// program's own face. Called on the main thread; the answer may come later.
    using FontSource =
        std::function<void(const QString& name, std::function<void(std::optional<std::filesystem::path>)>)>;
    void setFontSource(FontSource source) { fontSource_ = std::move(source); }

    /// Frames drawn by the frame source so far (not those answered from the handler's cache).
    int framesDrawn() const { return framesDrawn_; }

private:
    void serveFrame(QWebEngineUrlRequestJob* job, const QStringList& parts);
    void serveFont(QWebEngineUrlRequestJob* job, const QString& name);

    QString html_;
    FrameSource frames_;
    Folders folders_;
    FontSource fontSource_;
    std::mutex lock_;
    QHash<QString, QByteArray> frameCache_;  // "clip@seconds" -> JPEG
    QHash<QString, QByteArray> frameMime_;
    int framesDrawn_ = 0;
};

}  // namespace kestrune
