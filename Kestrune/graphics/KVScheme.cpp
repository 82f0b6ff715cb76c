/*
 * Answers the page's kv requests from memory, from folders and with drawn pictures. requestStarted
 * chooses the route by the URL's host; most routes reply at once, while an uncached frame or a
 * font left to the font source is answered later, through a pointer that turns null if the job
 * goes away. Drawn frames are cached by clip and time for the life of the handler. mediaFrames
 * supplies a frame source whose calls share one renderer, so drawing is serialized even when
 * several workers ask.
 */
#include "Kestrune/graphics/KVScheme.h"

#include "KestruneCore/platform/DataFolder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QThreadPool>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>

#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/PhotoLoader.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

namespace {

constexpr const char* coreFontName = "SchibstedGrotesk.ttf";

void respond(QWebEngineUrlRequestJob* job, const QByteArray& bytes, const QByteArray& mime) {
    // The buffer is the job's child: the engine reads from it after this function returns, and it
    // is freed with the job.
    auto* body = new QBuffer(job);
    body->setData(bytes);
    body->open(QIODevice::ReadOnly);
    job->reply(mime, body);
}

void fail(QWebEngineUrlRequestJob* job) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

std::optional<QByteArray> readFile(const std::filesystem::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // An empty file gives empty bytes rather than none, so it is served as a success.
    return f.readAll();
}

std::optional<std::filesystem::path> coreFont() {
    // The path Graphics reports comes first, then the first default folder that holds the fallback
    // file.
    if (auto p = Graphics::fontPath()) return p;
    for (const auto& folder : Graphics::defaultFontFolders()) {
        const auto p = folder / std::string(Graphics::fallbackFontFileName);
        if (std::filesystem::is_regular_file(p)) return p;
    }
    return std::nullopt;
}

}  // namespace

void KVScheme::registerScheme() {
    QWebEngineUrlScheme scheme("kv");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

std::filesystem::path KVScheme::resourceFolder() {
    return DataFolder::file("graphics");
}

KVScheme::Folders KVScheme::builtInFolders() {
    const std::filesystem::path root = resourceFolder();
    return {root, root / "fonts", root / "motion"};
}

KVScheme::KVScheme(QString html, FrameSource frames, Folders folders, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      html_(std::move(html)),
      frames_(std::move(frames)),
      folders_(std::move(folders)) {}

KVScheme::~KVScheme() = default;

bool KVScheme::plainName(const QString& name) {
    // A zero character would cut the path short once it reaches the system's file calls. The
    // leading-dot test already covers "." and "..".
    return !name.isEmpty() && !name.startsWith('.') && !name.contains('/') && !name.contains('\\') &&
           !name.contains(QChar(0)) && name != "..";
}

QByteArray KVScheme::pageWithRuntime(const QString& html) {
    // A plain text search: a page that mentions either script anywhere is served unchanged, so the
    // runtime is not loaded twice.
    if (html.contains("zf-runtime.js") || html.contains("kv://motion/motion-runtime.js"))
        return html.toUtf8();
    const QString tag = "<script src=\"kv://lib/zf-runtime.js\"></script>";
    const qsizetype head = html.indexOf("<head>", 0, Qt::CaseInsensitive);
    if (head < 0) return (tag + html).toUtf8();
    QString out = html;
    // The 6 is the length of the head tag. Placed right after it, the runtime runs before the
    // scripts that follow in the page.
    out.insert(head + 6, "\n" + tag);
    return out.toUtf8();
}

std::optional<double> KVScheme::frameSeconds(const QString& component) {
    // "2.5" is two and a half seconds; only a trailing non-numeric extension ("2.5.jpg") is dropped.
    bool ok = false;
    double seconds = component.toDouble(&ok);
    if (!ok) {
        // For "2.5.jpg" the whole text fails to convert, the last dot is at index 3, and "2.5" is
        // converted instead. In ".jpg" the dot is at 0, leaving no number.
        const qsizetype dot = component.lastIndexOf('.');
        if (dot <= 0) return std::nullopt;
        seconds = component.left(dot).toDouble(&ok);
    }
    if (!ok || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds;
}

void KVScheme::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const QString host = url.host();
    if (!url.isValid() || host.isEmpty()) return fail(job);
    QStringList parts;
    // The path is decoded before it is split, so "%2F" separates parts as "/" does and the name
    // checks see the final characters. Empty parts vanish, so doubled slashes do no harm.
    for (const QString& p : url.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts)) parts << p;
    const QString last = parts.isEmpty() ? QString() : parts.last();

    if (host == "page") return respond(job, pageWithRuntime(html_), "text/html; charset=utf-8");
    if (host == "lib") {
        if (parts.size() != 1 || !plainName(last)) return fail(job);
        const auto bytes = readFile(folders_.lib / last.toStdString());
        return bytes ? respond(job, *bytes, "application/javascript") : fail(job);
    }
    // A path with several parts becomes an empty name, which serveFont answers with the program's
    // own font rather than an error.
    if (host == "font") return serveFont(job, parts.size() == 1 ? last : QString());
    if (host == "motion") {
        if (parts.isEmpty()) return fail(job);
        std::filesystem::path file = folders_.motion;
        for (const QString& p : parts) {
            // Subfolders are allowed here, but each part must pass by itself, so no part can step
            // upward.
            if (!plainName(p)) return fail(job);
            file /= p.toStdString();
        }
        const auto bytes = readFile(file);
        if (!bytes) return fail(job);
        const QString ext = last.section('.', -1).toLower();
        const QByteArray mime = ext == "js" || ext == "mjs" ? "application/javascript"
                                : ext == "html"             ? "text/html; charset=utf-8"
                                : ext == "json"             ? "application/json"
                                : ext == "ttf"              ? "font/ttf"
                                                            : "application/octet-stream";
        return respond(job, *bytes, mime);
    }
    if (host == "frame") return serveFrame(job, parts);
    fail(job);
}

void KVScheme::serveFont(QWebEngineUrlRequestJob* job, const QString& name) {
    std::optional<std::filesystem::path> file;
    if (name == coreFontName)
        file = coreFont();
    else if (plainName(name)) {
        // A font shipped with the page scripts wins over one of the same name in the motion
        // runtime.
        for (const auto& folder : {folders_.fonts, folders_.motion / "fonts"}) {
            const auto p = folder / name.toStdString();
            if (std::filesystem::is_regular_file(p)) {
                file = p;
                break;
            }
        }
    }
    const auto answer = [](QWebEngineUrlRequestJob* job, std::optional<std::filesystem::path> file) {
        if (!file) file = coreFont();  // any face the program lacks is drawn in its own font
        const auto bytes = file ? readFile(*file) : std::nullopt;
        bytes ? respond(job, *bytes, "font/ttf") : fail(job);
    };
    // The font source is asked only for a plain name that neither folder has; all other cases are
    // settled now.
    if (file || !fontSource_ || !plainName(name)) return answer(job, file);
    // Fetched; the answer goes to the job only if the engine has not withdrawn it meanwhile.
    QPointer<QWebEngineUrlRequestJob> pending(job);
    fontSource_(name, [pending, answer](std::optional<std::filesystem::path> fetched) {
        if (pending) answer(pending, std::move(fetched));
    });
}

void KVScheme::serveFrame(QWebEngineUrlRequestJob* job, const QStringList& parts) {
    if (parts.size() < 2 || !frames_) return fail(job);
    const std::optional<double> seconds = frameSeconds(parts[1]);
    if (!seconds) return fail(job);
    const std::string clip = parts[0].toStdString();
    const QString key = parts[0] + "@" + QString::number(*seconds, 'g', 17);
    {
        std::lock_guard guard(lock_);
        if (const auto it = frameCache_.find(key); it != frameCache_.end())
            return respond(job, it.value(), frameMime_.value(key));
    }
    // Drawn on a worker; the answer goes to the job only if the engine has not withdrawn it meanwhile.
    QPointer<QWebEngineUrlRequestJob> pending(job);
    QPointer<KVScheme> self(this);
    // The worker gets its own copies of the source, clip and time, so it can finish drawing even
    // if the handler is destroyed meanwhile.
    FrameSource frames = frames_;
    const double at = *seconds;
    QThreadPool::globalInstance()->start([pending, self, frames, clip, at, key] {
        std::optional<Still> still;
        // A failed drawing leaves the still empty and the request fails below. An exception
        // escaping a pool thread would end the program.
        try {
            still = frames(clip, at);
        } catch (const std::exception&) {
        }
        // Queued to the application object's thread, where the job and handler live, so neither
        // can be destroyed between the pointer test and its use.
        QMetaObject::invokeMethod(
            qApp,
            [pending, self, still, key] {
                if (!self) return;
                if (still) {
                    std::lock_guard guard(self->lock_);
                    // Stored even when the job is gone, so a repeated request is answered from the
                    // cache. Two requests for one frame that both start before either is stored
                    // are both drawn and counted.
                    self->frameCache_.insert(key, still->bytes);
                    self->frameMime_.insert(key, still->mime);
                    ++self->framesDrawn_;
                }
                if (!pending) return;
                still ? respond(pending, still->bytes, still->mime) : fail(pending);
            },
            Qt::QueuedConnection);
    });
}

KVScheme::Rotations KVScheme::rotationsOf(const EditDocument& doc) {
    Rotations out;
    for (const auto& [clip, options] : doc.clips)
        if (options.rotate) out[clip] = static_cast<int>(*options.rotate % 360);
    return out;
}

KVScheme::FrameSource KVScheme::mediaFrames(std::map<std::string, std::filesystem::path> media, Rotations rotations) {
    // The render's own stills: one renderer of the clips alone (its pictures cached per clip), used by one
    // request at a time.
    struct Stills {
        std::mutex lock;
        std::unique_ptr<Renderer> renderer;
    };
    // Shared because copies of the returned function, one per running worker, must use the same
    // renderer and lock.
    auto stills = std::make_shared<Stills>();
    EditDocument clips;
    // The document carries nothing but rotations, so the edit's other settings do not reach these
    // pictures.
    for (const auto& [clip, degrees] : rotations) clips.clips[clip].rotate = degrees;
    return [media = std::move(media), clips = std::move(clips), stills](const std::string& clip,
                                                                       double seconds) -> Still {
        const auto it = media.find(clip);
        if (it == media.end()) throw std::runtime_error("no media for clip " + clip);
        std::string ext = it->second.extension().string();
        // The cast matters: tolower is undefined for negative char values.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".png")
            if (auto bytes = readFile(it->second)) return {*bytes, "image/png"};
        Bitmap picture;
        {
            // The lock covers only making the renderer and drawing; scaling and encoding can run
            // side by side on several workers.
            std::lock_guard guard(stills->lock);
            if (!stills->renderer) stills->renderer = std::make_unique<Renderer>(clips, media, std::filesystem::path());
            picture = stills->renderer->stillImage(clip, seconds).bitmap;
        }
        // A longer side of exactly 4096 is kept; 6000 is scaled down to the limit.
        if (std::max(picture.width, picture.height) > 4096) picture = PhotoLoader::downscaled(picture, 4096);
        const std::vector<std::uint8_t> jpeg = ImageFile::encodeJPEG(picture, 0.92);
        return {QByteArray(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size())),
                "image/jpeg"};
    };
}

}  // namespace kestrune
