// The frame pumps of an edit's motion document: pages built from the motion runtime, views loaded at
// once, and every sample planned as one whole-frame capture or as sprites of single items.
#include <QCryptographicHash>
#include <QFile>
#include <QTimer>
#include <QWebEngineProfile>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/MotionOverlay.h"
#include "Kestrune/graphics/ZFFramePump.h"
#include "Kestrune/graphics/ZFOverlay.h"

namespace kestrune {

namespace {

constexpr const char* noMotionText = "This edit has no motion items.";

}  // namespace

// Builds a key that changes when the runtime or the media change. Runtime files count by content,
// media by size and modification time, so large clips need not be read. The map's sorted order
// makes equal input give an equal key.
std::string ZFFramePump::motionKey(const std::filesystem::path& runtime,
                                   const std::map<std::string, std::filesystem::path>& media) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("motion\n"));
    for (const char* name : {"shell.html", "motion-runtime.js", "motion-files.json"}) {
        QFile f(QString::fromStdString((runtime / name).string()));
        hash.addData(QByteArray(name) + "=");
        // A file that cannot be opened enters as "-", so its later appearance changes the key.
        hash.addData(f.open(QIODevice::ReadOnly)
                         ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                         : QByteArray("-"));
        hash.addData(QByteArrayView("\n"));
    }
    for (const auto& [clip, file] : media) {
        // Separate error codes let a readable size count even when the time cannot be read.
        std::error_code e1, e2;
        const auto size = std::filesystem::file_size(file, e1);
        const auto time = std::filesystem::last_write_time(file, e2);
        hash.addData(QByteArray::fromStdString(clip + "=" + (e1 ? "-" : std::to_string(size)) + "@" +
                                               (e2 ? "-" : std::to_string(time.time_since_epoch().count())) +
                                               "\n"));
    }
    return hash.result().toHex().toStdString();
}

void ZFFramePump::prepareMotionLayers(const EditDocument& doc,
                                      const std::map<std::string, std::filesystem::path>& media,
                                      const MotionSetup& setup,
                                      std::function<void(std::unique_ptr<ZFFramePump>, QString)> done) {
    // Every outcome goes through done: a pump with an empty text, or null with the reason.
    if (!doc.motion) return done(nullptr, noMotionText);
    // At capture scale 1 a 1920x1080 edit is captured at 2400x1350; at 0.5 there is no extra zoom
    // and it is captured at 960x540.
    const double zoom = setup.captureScale >= 1 ? 1.25 : 1.0;
    const int subframes = subframesOf(doc);
    // Each subframe is a page frame of its own: 30 fps with 4 subframes makes a page of 120 fps.
    const std::int64_t pageFps = doc.format.fps * subframes;
    const double scale = setup.captureScale * zoom;
    const QSize capture(static_cast<int>(std::lround(scale * static_cast<double>(doc.format.width))),
                        static_cast<int>(std::lround(scale * static_cast<double>(doc.format.height))));
    const std::set<std::string> behind = doc.motion->behind;
    std::string key = motionKey(setup.runtime, media);
    // Rotations change the pictures but not the media files, so they are hashed into the key. An
    // edit without any keeps the plain key.
    if (const KVScheme::Rotations turns = KVScheme::rotationsOf(doc); !turns.empty()) {
        // The clips' pictures through kv://frame turn with them.
        std::string text = key;
        for (const auto& [clip, degrees] : turns) text += "\nturn " + clip + "=" + std::to_string(degrees);
        key = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
    }
    const std::int64_t samples = sampleCount(doc.duration(), pageFps);

    // One layer's pump: its page, scheme, profile and views, loaded together, then planned.
    auto build = [=](std::optional<bool> layer, int count,
                     std::function<void(std::unique_ptr<ZFFramePump>, QString)> then) {
        // The layer selects the items: none for all of them, false for the front, true for those
        // behind. The page is built at the edit's own size; the zoom set on the views brings it to
        // the capture size.
        const auto page =
            MotionOverlay::motionPage(setup.runtime, doc.motion->json, static_cast<int>(doc.format.width),
                                      static_cast<int>(doc.format.height), static_cast<int>(pageFps), layer);
        if (!page) return then(nullptr, MotionOverlay::missingRuntimeText);
        KVScheme::Folders folders = KVScheme::builtInFolders();
        folders.motion = setup.runtime;
        auto* scheme = new KVScheme(QString::fromStdString(*page), KVScheme::mediaFrames(media, KVScheme::rotationsOf(doc)), folders);
        scheme->setFontSource(setup.fonts);
        std::unique_ptr<QWebEngineProfile> profile(ZFOverlay::makeProfile(scheme));
        std::vector<std::unique_ptr<ZFOverlay>> views;
        // At least one view is needed, because the outcome is reported only from the load
        // callbacks below. A count of 0 gives one view, and 20 gives 8.
        for (int i = 0; i < std::clamp(count, 1, 8); ++i) {
            views.push_back(std::make_unique<ZFOverlay>(profile.get(), capture));
            views.back()->setZoom(scale);
        }
        auto cache = std::make_shared<FrameCache>(setup.cacheRoot, capture.width(), capture.height());
        std::unique_ptr<ZFFramePump> pump(new ZFFramePump(std::move(profile), std::move(views), capture,
                                                          std::move(cache), pageFps, samples, key,
                                                          4 * std::clamp(count, 1, 8)));
        pump->zoom_ = scale;
        pump->setSubframes(subframes);
        // A capture at scale 1 is oversampled for a render at the frame's own size: it is handed over at that
        // size. Above 1 the render draws at the capture's size (1.25 times the capture scale: 1440p, 4K, large
        // graphic exports), so the pictures are handed over as captured, not shrunk for the render to enlarge.
        if (setup.captureScale == 1.0)
            pump->setFrameSize(static_cast<int>(doc.format.width), static_cast<int>(doc.format.height));
        // For example "motion ? front sprites" when the runtime's build is unknown.
        pump->stats_.fingerprint = QString("motion %1 %2 %3")
                                       .arg(MotionOverlay::runtimeBuild(setup.runtime).value_or("?"))
                                       .arg(!layer   ? "all"
                                            : *layer ? "behind"
                                                     : "front")
                                       .arg(setup.wholeFrames ? "whole frames" : "sprites");
        ZFFramePump* raw = pump.get();
        // The callbacks are copyable functions and cannot capture a unique_ptr, so the pump
        // travels in a shared holder. The holder also keeps raw valid while loading and planning
        // go on.
        auto holder = std::make_shared<std::unique_ptr<ZFFramePump>>(std::move(pump));
        auto left = std::make_shared<int>(static_cast<int>(raw->views_.size()));
        auto firstError = std::make_shared<QString>();
        for (auto& view : raw->views_)
            view->load([=](const QVariant&, const QString& error) {
                if (!error.isEmpty() && firstError->isEmpty()) *firstError = error;
                // Failed loads count down too, so the last view to report decides for all, and
                // then is called once, with the first error if there was one.
                if (--*left > 0) return;
                if (!firstError->isEmpty()) return then(nullptr, *firstError);
                std::vector<double> times;
                // Each time is divided out afresh, so no rounding error builds up: at 120 fps
                // sample 3 is at 0.025 s.
                for (std::int64_t i = 0; i < samples; ++i)
                    times.push_back(static_cast<double>(i) / static_cast<double>(pageFps));
                // An edit without samples gets an empty plan, and the page is not queried.
                if (times.empty()) {
                    raw->planMotion(MotionOverlay::Frames{}, !setup.wholeFrames, setup.moveSprites);
                    return then(std::move(*holder), {});
                }
                // One view is enough to ask, since all of them loaded the same page.
                MotionOverlay::plan(*raw->views_.front(), times, behind, layer,
                                    [=](std::optional<MotionOverlay::Frames> frames, QString error) {
                                        if (!error.isEmpty()) return then(nullptr, error);
                                        raw->planMotion(frames, !setup.wholeFrames, setup.moveSprites);
                                        then(std::move(*holder), {});
                                    });
            });
    };

    // With nothing placed behind, a single pump draws all items and has no companion.
    if (behind.empty()) return build(std::nullopt, setup.views, done);
    // The two layers are built in turn: the back starts only after the front has succeeded. The
    // lambda holds a copy of build because this function has returned by the time the pages load.
    build(false, setup.views, [build, done](std::unique_ptr<ZFFramePump> front, QString error) {
        if (!front) return done(nullptr, error);
        auto holder = std::make_shared<std::unique_ptr<ZFFramePump>>(std::move(front));
        // The back layer gets a single view whatever setup.views says. If it fails, the finished
        // front pump is dropped with its holder and the caller gets only the error.
        build(true, 1, [holder, done](std::unique_ptr<ZFFramePump> back, QString error) {
            if (!back) return done(nullptr, error);
            (*holder)->companion_ = std::move(back);
            // The caller receives the front pump, which owns the back one as its companion.
            done(std::move(*holder), {});
        });
    });
}

}  // namespace kestrune
