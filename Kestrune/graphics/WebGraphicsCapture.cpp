/*
 * Prepares frame pumps for a document's web graphics and hands them to the render as frame
 * sources. makeFramePump and prepareMotionLayers fill a setup from the options and the user's
 * settings, start a callback-style ZFFramePump call and await it through awaitPump, which yields
 * the pump or throws a RenderError. The pump is then wrapped in a PumpSource, which render threads
 * may use although the pump stays on the main thread. The other methods resolve what the setups
 * need: the hosting URL, the runtime folder, the font fetcher, and the numbers of views and
 * processes.
 */
#include "Kestrune/graphics/WebGraphicsCapture.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Kestrune/graphics/FontFetch.h"
#include "Kestrune/graphics/MotionOverlay.h"
#include "Kestrune/graphics/MotionRuntimeUpdate.h"
#include "Kestrune/graphics/ZFFramePump.h"
#include "Kestrune/storage/ServerBase.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/WorkerThread.h"

namespace kestrune {

namespace {

/// A frame pump as the render sees it. Owns its pump, or (a motion layer's behind companion) refers to the
/// pump that its front pump owns. The pump stays on the main thread: the overlay functions are made here
/// and are safe on any thread, and a source released on a render thread hands its pump back to the main
/// thread to be deleted. Each render thread that asks gets an overlay function of its own (the pump keeps
/// one position in the render per function, and drops the pictures that every position has passed).
class PumpSource : public GraphicsFrameSource {
public:
    // `owned` may be null; `pump` then belongs to another source's pump, and neither the
    // destructor nor tearDown() deletes it.
    PumpSource(std::unique_ptr<ZFFramePump> owned, ZFFramePump* pump, std::int64_t frames)
        : owned_(std::move(owned)),
          pump_(pump),
          frames_(frames),
          raw_(pump),
          keyOf_(pump->frameKeys()),
          keyed_(pump->plannedFrames()) {}
    ~PumpSource() override {
        // release() gives up ownership first, so the unique_ptr does not delete the pump a second
        // time, directly and on the wrong thread.
        if (owned_) owned_.release()->deleteLater();
    }

    std::optional<std::string> frameKey(const std::string& prefix, std::int64_t frame) override {
        // Valid frames run from 0 to `frames_` - 1: with 300 frames, 299 has a key and 300 has
        // none.
        if (frame < 0 || frame >= frames_) return std::nullopt;
        return prefix + keyOf_(frame);
    }

    std::int64_t keyedFrames() const override { return keyed_(); }

    std::optional<Bitmap> frame(double t) override {
        FrameRenderer::Overlay overlay;
        {
            // Made here, on the render thread, while the render holds the pump alive; `overlay` itself only
            // touches the pump's shared state.
            std::lock_guard guard(lock_);
            auto [it, isNew] = overlays_.try_emplace(std::this_thread::get_id());
            if (isNew) it->second = raw_->overlay();
            // Copied so that the drawing below runs outside the lock and render threads do not
            // wait for each other here.
            overlay = it->second;
        }
        return overlay(t);
    }

    std::string statsText() const override {
        // The pointer turns null once the pump is deleted, so the text can still be asked for
        // after that.
        if (!pump_) return "(frames: 0)";
        const ZFFramePump::Stats s = pump_->stats();
        return "(frames: " + std::to_string(s.samples) + ", items: " + std::to_string(s.items) +
               ", layeredFrames: " + std::to_string(s.layered) + ", captured: " + std::to_string(s.captured) +
               ", cacheHits: " + std::to_string(s.fromCache) + ", views: \"" +
               std::to_string(pump_->viewCount()) + "\", fingerprints: \"" + s.fingerprint.toStdString() +
               "\", staleGrabs: " + std::to_string(s.staleGrabs) + ")";
    }

    void tearDown() override {
        if (pump_) pump_->tearDown();
        // After this `owned_` is null, so neither a second call nor the destructor deletes the
        // pump again.
        if (owned_) owned_.release()->deleteLater();
    }

private:
    std::unique_ptr<ZFFramePump> owned_;
    QPointer<ZFFramePump> pump_;
    std::int64_t frames_;
    ZFFramePump* raw_;
    // Made on the main thread; they hold the pump's shared state, not the pump.
    std::function<std::string(std::int64_t)> keyOf_;
    std::function<std::int64_t()> keyed_;
    // Guards `overlays_` alone; the overlay functions are called without it.
    std::mutex lock_;
    // One function for each render thread, made at its first frame and kept until the source goes.
    std::map<std::thread::id, FrameRenderer::Overlay> overlays_;
};

// Uses the pump's own count, so that the limit in frameKey follows the same rounding.
std::int64_t outputFrames(const EditDocument& doc) {
    return ZFFramePump::sampleCount(doc.duration(), doc.format.fps);
}

/// The pump that `start` hands its callback, awaited; throws its error.
using PumpDone = std::function<void(std::unique_ptr<ZFFramePump>, QString)>;
using PumpStart = std::function<void(PumpDone)>;

QCoro::Task<std::unique_ptr<ZFFramePump>> awaitPump(PumpStart start) {
    struct Outcome {
        std::unique_ptr<ZFFramePump> pump;
        QString error;
    };
    // The callback becomes a std::function, which has to be copyable, and the pump can only be
    // moved. It therefore travels in a shared outcome instead of a capture.
    auto outcome = std::make_shared<Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    // Started before `start` is called, so the callback may come at any time, even before `start`
    // returns; the await then goes straight on.
    promise->start();
    start([outcome, promise](std::unique_ptr<ZFFramePump> pump, QString error) {
        outcome->pump = std::move(pump);
        outcome->error = std::move(error);
        promise->finish();
    });
    co_await future;
    // The missing pump decides, not the text: a failure without a text gets the general message.
    if (!outcome->pump)
        throw RenderError(outcome->error.isEmpty() ? std::string("The graphics could not be prepared.")
                                                   : outcome->error.toStdString());
    co_return std::move(outcome->pump);
}

}  // namespace

std::filesystem::path WebGraphicsCapture::defaultRuntimeRoot() {
    return std::filesystem::path(
               QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString()) /
           "MotionRuntime";
}

WebGraphicsCapture::WebGraphicsCapture() : WebGraphicsCapture(Options()) {}

// Empty folders stand for the defaults and are filled in here, so the other methods can use both
// paths without a test.
WebGraphicsCapture::WebGraphicsCapture(Options options) : options_(std::move(options)) {
    if (options_.cacheRoot.empty()) options_.cacheRoot = ZFFramePump::defaultCacheRoot();
    if (options_.runtimeRoot.empty()) options_.runtimeRoot = defaultRuntimeRoot();
}

WebGraphicsCapture::~WebGraphicsCapture() = default;

QString WebGraphicsCapture::runtimeHosting() const {
    return runtimeHosting(defaults());
}

// An explicit "motionRuntimeURL" is returned as it stands. Otherwise the server base loses its
// trailing slashes, so that "/motion" follows exactly one.
QString WebGraphicsCapture::runtimeHosting(UserDefaults& defaults) {
    const QString set = defaults.string(QStringLiteral("motionRuntimeURL"));
    if (!set.isEmpty()) return set;
    QString base = ServerBase::current(defaults);
    while (base.endsWith('/')) base.chop(1);
    return base + QStringLiteral("/motion");
}

QCoro::Task<> WebGraphicsCapture::updateRuntime(UserDefaults& defaults, std::filesystem::path root) {
    if (root.empty()) root = defaultRuntimeRoot();
    const QUrl base(runtimeHosting(defaults));
    QCoro::Task<> update =
        MotionRuntimeUpdate::updateInstalled(defaults, base, std::move(root), MotionOverlay::resourceRuntime());
    co_await std::move(update);
}

void WebGraphicsCapture::noteCompression() const {
    // One message per process, shared by all instances. It is marked as said only when the setting
    // is on, so switching the setting on later still brings the message.
    static bool said = false;
    if (said || !defaults().boolValue(QStringLiteral("frameCacheLZFSE"))) return;
    said = true;
    std::fprintf(stderr,
                 "[graphics] frameCacheLZFSE is on, but this build has no LZFSE compressor: captured frames "
                 "are cached with LZ4\n");
}

std::function<void(const QString&, std::function<void(std::optional<std::filesystem::path>)>)>
WebGraphicsCapture::fonts() {
    const QUrl base(runtimeHosting());
    // The fetcher is reused while the hosting stays the same. A changed URL replaces it, which
    // destroys the old one.
    if (!fontFetch_ || fontFetchBase_ != base)
        fontFetch_ = std::make_unique<FontFetch>(base, options_.runtimeRoot / "extra" / "fonts");
    fontFetchBase_ = base;
    // Functions handed out earlier may outlive their fetcher. Their pointer then turns null, and
    // they answer none instead of calling a deleted object.
    QPointer<FontFetch> fetch(fontFetch_.get());
    return [fetch](const QString& name, std::function<void(std::optional<std::filesystem::path>)> done) {
        if (!fetch) return done(std::nullopt);
        fetch->fetch(name, std::move(done));
    };
}

UserDefaults& WebGraphicsCapture::defaults() const {
    return options_.defaults ? *options_.defaults : UserDefaults::shared();
}

// Reads the setting at each call, so a build installed meanwhile is used by the next preparation
// without a restart.
std::optional<std::filesystem::path> WebGraphicsCapture::runtime() const {
    return MotionOverlay::runtimeInUse(options_.runtimeRoot,
                                       defaults().string(QStringLiteral("motionRuntimeBuild")));
}

// None means that no runtime was found; 0 means that there is one whose manifest gives no usable
// core version.
std::optional<std::int64_t> WebGraphicsCapture::motionRuntimeCore() const {
    const auto folder = runtime();
    if (!folder) return std::nullopt;
    return MotionOverlay::runtimeCore(*folder);
}

// An unset or non-numeric setting becomes 0, which leaves the choice to the machine's memory.
int WebGraphicsCapture::motionWorkerCount() const {
    bool ok = false;
    const qlonglong setting = defaults().value(QStringLiteral("motionWorkers")).toLongLong(&ok);
    return MotionOverlay::motionWorkerCount(ok ? setting : 0);
}

int WebGraphicsCapture::defaultCaptureProcesses() {
    return usableProcessors() >= 6 ? 1 : 0;
}

// The setting is held between 0 and 4: 9 gives 4 and -1 gives 0. A value that is no number falls
// back to the default for this machine.
int WebGraphicsCapture::captureProcessCount() const {
    const int fallback = defaultCaptureProcesses();
    bool ok = false;
    const int asked = defaults().value(QStringLiteral("graphicsCaptureProcesses"), fallback).toInt(&ok);
    return std::clamp(ok ? asked : fallback, 0, 4);
}

// Returns two versions of the page, the first hiding the behind items and the second hiding the
// rest. A page that does not mention "kv-behind" is returned alone. Without a "</head>" there is
// no place for a style, and both versions are the page as given.
std::pair<std::string, std::optional<std::string>> WebGraphicsCapture::hideLayerStyles(
    const std::string& html) {
    if (html.find("kv-behind") == std::string::npos) return {html, std::nullopt};
    const std::size_t head = html.find("</head>");
    if (head == std::string::npos) return {html, html};
    // `head` is an offset into the unchanged `html`, so it fits each fresh copy. The 7 is the
    // length of "</head>", which is put back after the style. Hidden visibility keeps an item's
    // space, so the layout is the same in both versions.
    const auto withStyle = [&](const std::string& css) {
        std::string page = html;
        page.replace(head, 7, "<style>" + css + "</style></head>");
        return page;
    };
    return {
        withStyle(".kv-behind { visibility: hidden !important; }"),
        withStyle("[data-composition-id=\"main\"] > :not(.kv-behind) { visibility: hidden !important; }")};
}

// The arguments are taken by value because the coroutine goes on after the caller's own objects
// may be gone.
QCoro::Task<std::shared_ptr<GraphicsFrameSource>> WebGraphicsCapture::makeFramePump(
    std::string html, EditDocument doc, Media media, int views, double captureScale, double /*pause*/) {
    doc.graphics = EditDocument::GraphicsPage{std::move(html)};
    noteCompression();
    ZFFramePump::Setup setup;
    setup.cacheRoot = options_.cacheRoot;
    setup.views = std::max(1, views);
    setup.captureScale = captureScale;
    setup.fonts = fonts();
    // Zero or less keeps the setup's own chunk size.
    if (options_.planChunk > 0) setup.planChunk = options_.planChunk;
    // A pump of several views (a project render's) also captures in worker processes beside the program
    // where the machine has the cores for them: one each, or as many as "graphicsCaptureProcesses" says.
    const QString worker = QCoreApplication::applicationDirPath() + QStringLiteral("/kestrune-capture");
    // Worker processes need at least two views and an executable beside the program; otherwise the
    // setup keeps its defaults. With the program present, the count may still come out as 0.
    if (views >= 2 && QFileInfo(worker).isExecutable()) {
        setup.workerProgram = worker;
        setup.processes = captureProcessCount();
    }
    // Captures copies, so `doc` is still whole when its frames are counted below.
    PumpStart start = [doc, media, setup](PumpDone done) {
        ZFFramePump::make(doc, media, setup, std::move(done));
    };
    QCoro::Task<std::unique_ptr<ZFFramePump>> made = awaitPump(std::move(start));
    std::unique_ptr<ZFFramePump> pump = co_await std::move(made);
    // Handed over once the render may start (ZFFramePump::make): the keys of frames planned later wait for them.
    ZFFramePump* raw = pump.get();
    co_return std::make_shared<PumpSource>(std::move(pump), raw, outputFrames(doc));
}

QCoro::Task<std::shared_ptr<GraphicsFrameSource>> WebGraphicsCapture::prepareMotionLayers(
    EditDocument doc, Media media, int workers, double captureScale, double /*pause*/) {
    const auto folder = runtime();
    // Thrown inside the coroutine, so the caller meets it when awaiting the task.
    if (!folder) throw RenderError(MotionOverlay::missingRuntimeText);
    noteCompression();
    ZFFramePump::MotionSetup setup;
    setup.cacheRoot = options_.cacheRoot;
    setup.runtime = *folder;
    // The same upper limit of 8 as for the worker setting, and at least one view.
    setup.views = std::clamp(workers, 1, 8);
    setup.captureScale = captureScale;
    setup.wholeFrames = defaults().boolValue(QStringLiteral("motionWholeFrames"));
    setup.moveSprites = defaults().boolValue(QStringLiteral("motionMoveSprites"));
    setup.fonts = fonts();
    PumpStart start = [doc, media, setup](PumpDone done) {
        ZFFramePump::prepareMotionLayers(doc, media, setup, std::move(done));
    };
    QCoro::Task<std::unique_ptr<ZFFramePump>> made = awaitPump(std::move(start));
    std::unique_ptr<ZFFramePump> pump = co_await std::move(made);
    ZFFramePump* raw = pump.get();
    ZFFramePump* behind = raw->companion();
    auto source = std::make_shared<PumpSource>(std::move(pump), raw, outputFrames(doc));
    // The behind pump belongs to the front pump, so its source gets no ownership. Hung on the
    // front source, it is handed to the render together with it.
    if (behind) source->companion = std::make_shared<PumpSource>(nullptr, behind, outputFrames(doc));
    co_return source;
}

}  // namespace kestrune
