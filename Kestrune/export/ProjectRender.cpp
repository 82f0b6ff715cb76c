// The project render of the queue: scale, graphics path and sources, and the chunked render on its thread.
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/ExporterProject.h"
#include "Kestrune/export/GraphicsCapture.h"
#include "Kestrune/export/RenderKeys.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/PieceBounds.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

namespace {

using SourcePtr = std::shared_ptr<GraphicsFrameSource>;

// Worded to stand alone or to follow a lead sentence, as in renderProject.
const QString kOffScreen = QStringLiteral(
    "Kestro's window is minimized or on another desktop, and the graphics only render while it's on screen. "
    "Bring the window back to continue.");

// Renders run here, off the GUI thread; at most two at once (the queue runs one, a benchmark another).
QThreadPool& renderPool() {
    // The pool is never deleted, because QThreadPool's destructor would wait for its jobs at
    // program exit. An expiry of -1 keeps idle threads alive for the next render.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Runs the job on the render pool and suspends the caller until it is over. An exception can't
// cross from the pool's thread by itself, so it travels in the shared outcome and is thrown again
// here. `ended` is filled in before the first suspension, so stopRenders can already wait on it
// when control returns to the event loop.
QCoro::Task<ChunkedReport> runDetached(Exporter::ChunkedRun run, Exporter::ChunkedJob job, QFuture<void>& ended) {
    struct Outcome {
        std::optional<ChunkedReport> report;
        std::exception_ptr error;
    };
    auto promise = std::make_shared<QPromise<void>>();
    auto outcome = std::make_shared<Outcome>();
    QFuture<void> future = promise->future();
    ended = future;
    // Started before the job is queued: waitForFinished returns at once on a future that isn't
    // running, and stopRenders relies on it to block.
    promise->start();
    renderPool().start([promise, outcome, run = std::move(run), job = std::move(job)] {
        try {
            // A render still queued when it was stopped never begins.
            if (job.stopped && job.stopped()) throw RenderError("the render was stopped");
            outcome->report = run(job);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // Comes after the outcome is written, on success and on error alike, so whoever waits on
        // the future finds the outcome complete.
        promise->finish();
    });
    co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    // Without an error the run has returned, so the report is set.
    co_return *outcome->report;
}

}  // namespace

// The run that renderProject uses when chunkedRun_ is empty. It is called on a render pool thread,
// so the callbacks in the job must not count on the main thread.
ChunkedReport Exporter::renderChunks(const ChunkedJob& job) {
    const ChunkedRender::Engines engines{
        .renderer = Renderer::factory(job.projectFolder), .stopped = job.stopped, .abandoned = job.abandoned};
    return ChunkedRender::render(engines, job.doc, job.media, job.output, job.chunkFolder, job.scale,
                                 job.bitrate, job.workers, job.graphicsKey, job.overlayFor,
                                 job.overlayBehindFor, job.progress, job.graphicsKnown);
}

namespace {

// A companion is made and attached to its source separately, so a source may have none when a
// set-up fails halfway.
void tearDownAll(const std::vector<SourcePtr>& sources) {
    for (const SourcePtr& s : sources) {
        if (!s) continue;
        s->tearDown();
        if (s->companion) s->companion->tearDown();
    }
}

}  // namespace

// What renderProject and stopRenders share about one render in progress. The flags have their own
// shared pointers so that the job's callbacks can keep them without keeping this object and its
// sources.
struct Exporter::Running {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // Set as the program quits: the chunks being rendered are not finished either.
    std::shared_ptr<std::atomic<bool>> abandon = std::make_shared<std::atomic<bool>>(false);
    std::vector<SourcePtr> sources;
    // A source may be torn down only once, yet after stopRenders the resumed renderProject calls
    // tearDown again.
    bool tornDown = false;
    std::filesystem::path output;
    bool outputIsNew = true;  // no file was there when the render began
    // A default QFuture counts as finished, so waiting before the job is queued returns at once.
    QFuture<void> ended;  // finished once the render's thread is done with the job

    void tearDown() {
        if (tornDown) return;
        tornDown = true;
        tearDownAll(sources);
    }
};

// Stops the renders in three passes whose order matters: raise the flags, tear the sources down,
// then block until the threads end. Waiting first could hang, since a render thread may need this
// thread for a frame. The coroutines resume later from the event loop and find their stop flag
// set.
void Exporter::stopRenders() {
    const std::vector<std::shared_ptr<Running>> running = std::move(running_);
    running_.clear();
    if (running.empty()) return;
    log(QStringLiteral("stopping the running render"));
    for (const auto& r : running) {
        // Raised before the stop flag, so a thread that sees the stop also sees that its current
        // chunks are to be abandoned.
        r->abandon->store(true);
        r->stop->store(true);
    }
    // A render thread waiting for a graphics frame from this thread gives up once its source is down.
    for (const auto& r : running) r->tearDown();
    for (const auto& r : running) {
        r->ended.waitForFinished();
        // Nothing records the movie any more: a render that got to its end leaves no file nobody knows.
        std::error_code ignored;
        // Removed only after the wait, when the thread can no longer write it. A file that was
        // there before the render is kept.
        if (r->outputIsNew) std::filesystem::remove(r->output, ignored);
    }
}

// Follows the same choice as renderProject but leaves the window out. Motion that asks for core 5
// on a runtime of core 4 can't be drawn by itself, but the edit still counts as drawable when it
// also has a page.
bool Exporter::graphicsDrawable(const EditDocument& doc) const {
    if (!doc.graphics && !doc.motion) return true;
    if (!capture_) return false;
    const auto core = capture_->motionRuntimeCore();
    const bool motion = doc.motion && doc.motion->itemCount >= 1 && core && *core >= doc.motion->core;
    return motion || doc.graphics.has_value();
}

// With 3 chunks rendered, 2 reused, no stages and the stats A and B, the text is: chunks 3
// rendered / 2 reused · stages [:] · graphics A + B.
QString Exporter::detailText(const ChunkedReport& report, const std::vector<std::string>& graphicsStats) {
    std::string text = "chunks " + std::to_string(report.rendered) + " rendered / " +
                       std::to_string(report.reused) + " reused · stages [";
    if (report.stageSeconds.empty()) {
        text += ':';
    } else {
        bool first = true;
        for (const auto& [stage, seconds] : report.stageSeconds) {
            if (!first) text += ", ";
            first = false;
            text += '"' + stage + "\": " + decimalText(seconds);
        }
    }
    text += ']';
    if (!graphicsStats.empty()) {
        text += " · graphics ";
        for (std::size_t i = 0; i < graphicsStats.size(); ++i) {
            if (i) text += " + ";
            text += graphicsStats[i];
        }
    }
    return QString::fromStdString(text);
}

// Everything needed from the store is read before the first suspension, so the project may be
// closed while its render runs. A given edit takes the place of the stored one.
QCoro::Task<Exporter::RenderOutcome> Exporter::render(QPointer<ProjectStore> store, QString to,
                                                      bool requireGraphics, std::optional<EditDocument> edit,
                                                      double pause) {
    if (!store) throw RenderError("The project is closed.");
    const Project project = Project::of(*store);
    EditDocument doc = edit ? std::move(*edit) : store->loadEdit();
    co_return co_await renderProject(project, std::move(doc), to, requireGraphics, pause);
}

// Picks how the graphics are drawn, makes the frame sources, fills in the job and awaits it on the
// render pool. From the moment the sources exist, each way out has to tear them down, because
// their views don't belong to this coroutine.
QCoro::Task<Exporter::RenderOutcome> Exporter::renderProject(Project project, EditDocument given, QString to,
                                                             bool requireGraphics, double pause) {
    // Becomes null if the Exporter is destroyed while the render is awaited.
    QPointer<Exporter> self(this);
    // Pieces past their clips' ends would render for as long as they say (a day of the last frame).
    const EditDocument doc = PieceBounds::fittedToMedia(given, project.media);
    const double scale = RenderKeys::renderScale(project.settings, doc);
    const double capture = RenderKeys::captureScale(scale);

    enum class Path { none, motion, page };
    Path path = Path::none;
    const bool hasGraphics = doc.graphics.has_value() || doc.motion.has_value();
    if (capture_) {
        const auto core = capture_->motionRuntimeCore();
        // Motion wins when it has items and the runtime is new enough. Otherwise the page is used
        // if there is one, and without either the edit renders without graphics.
        if (doc.motion && doc.motion->itemCount >= 1 && core && *core >= doc.motion->core)
            path = Path::motion;
        else if (doc.graphics)
            path = Path::page;
    }
    RenderOutcome outcome;
    // Settled before the window is checked: an edit rendered while the window is off screen can be
    // drawable and still end with withGraphics false.
    outcome.graphicsDrawable = !hasGraphics || path != Path::none;
    if (path != Path::none && !windowVisible()) {
        if (requireGraphics) throw RenderError("This edit has graphics. " + kOffScreen.toStdString());
        path = Path::none;
    }

    // Two frame sources, one per chunk worker, made at once.
    std::vector<SourcePtr> sources;
    if (path != Path::none) {
        GraphicsCapture* cap = capture_;
        // QCoro tasks start running when they are created, so both sources are being prepared
        // before the first is awaited.
        std::optional<QCoro::Task<SourcePtr>> first, second;
        std::optional<std::string> behindPage;
        if (path == Path::motion) {
            const int count = cap->motionWorkerCount();
            // Half the pool's views each; a pool of one view keeps one per source.
            const int workers = count > 3 ? count / 2 : (count <= 1 ? 1 : 2);
            first.emplace(cap->prepareMotionLayers(doc, project.media, workers, capture, pause));
            second.emplace(cap->prepareMotionLayers(doc, project.media, workers, capture, pause));
        } else {
            auto [front, behind] = cap->hideLayerStyles(doc.graphics->html);
            behindPage = behind;
            // A page render uses up to six views: two for each front source, and one for each
            // companion below when the page has a behind part.
            first.emplace(cap->makeFramePump(front, doc, project.media, 2, capture, pause));
            second.emplace(cap->makeFramePump(front, doc, project.media, 2, capture, pause));
        }
        std::exception_ptr failure;
        // The second task is awaited even when the first has failed, so that its source lands in
        // the list and is torn down too. Only the first error is kept.
        for (auto* task : {&*first, &*second}) {
            try {
                sources.push_back(co_await std::move(*task));
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (!failure && behindPage) {
            // Each companion is attached as soon as it is made, so tearDownAll reaches it if the
            // next one fails.
            for (const SourcePtr& s : sources) {
                try {
                    s->companion =
                        co_await cap->makeFramePump(*behindPage, doc, project.media, 1, capture, pause);
                } catch (...) {
                    failure = std::current_exception();
                    break;
                }
            }
        }
        if (failure) {
            // The sources made so far take their views down with them.
            tearDownAll(sources);
            std::rethrow_exception(failure);
        }
    }
    outcome.withGraphics = !hasGraphics || !sources.empty();

    setProgress(0.0);
    ChunkedJob job;
    job.doc = doc;
    job.media = project.media;
    job.output = std::filesystem::path(to.toStdString());
    job.chunkFolder =
        std::filesystem::path(QDir(project.renders()).filePath(QStringLiteral("chunks")).toStdString());
    job.projectFolder = std::filesystem::path(project.dir.toStdString());
    job.scale = scale;
    job.bitrate = 16000000;
    // Matches the two sources made above, so that each lane has a source of its own.
    job.workers = 2;
    if (!sources.empty()) {
        // One graphics key per output frame, from the first source and its companion, asked on the render's
        // thread: a key whose part of the graphics plan is still to come waits for it there.
        const std::string prefix = RenderKeys::keyPrefix(doc.graphics ? doc.graphics->html : std::string());
        SourcePtr keys = sources[0];
        job.graphicsKey = [keys, prefix](std::int64_t i) -> std::string {
            // A front key F and a behind key B join into "F|b:B", so a change in either layer
            // changes the frame's key. A frame outside the document in either source gets "end".
            std::optional<std::string> key = keys->frameKey(prefix, i);
            if (!key) return "end";
            if (keys->companion) {
                const std::optional<std::string> behind = keys->companion->frameKey(prefix + "b", i);
                if (!behind) return "end";
                *key += "|b:" + *behind;
            }
            return *key;
        };
        job.graphicsKnown = [keys] {
            const std::int64_t front = keys->keyedFrames();
            // A joined key needs both parts: with 120 front keys and 90 behind keys known, only 90
            // frames can be answered without waiting.
            return keys->companion ? std::min(front, keys->companion->keyedFrames()) : front;
        };
    } else {
        job.graphicsKey = [](std::int64_t) { return std::string(); };
    }
    if (!sources.empty()) {
        // Lanes take the sources in turn: with two sources, lanes 0 and 2 share the first and lane
        // 1 has the second. The overlay holds its source by shared pointer, since it is used on
        // the render's threads.
        job.overlayFor = [sources](std::size_t lane) -> FrameRenderer::Overlay {
            SourcePtr s = sources[lane % sources.size()];
            return [s](double t) { return s->frame(t); };
        };
        job.overlayBehindFor = [sources](std::size_t lane) -> FrameRenderer::Overlay {
            SourcePtr s = sources[lane % sources.size()]->companion;
            // An empty overlay stands for no layer behind the person.
            if (!s) return {};
            return [s](double t) { return s->frame(t); };
        };
    }
    auto running = std::make_shared<Running>();
    running->sources = sources;
    running->output = job.output;
    std::error_code missing;
    // Has to be asked before the run, which creates the file.
    running->outputIsNew = !std::filesystem::exists(job.output, missing);
    // Picks the queue's stop flag for this output: latestStop_ for a path starting with the
    // project's renders folder, else exportStop_ when the path is the export being rendered. With
    // neither, only stopRenders can stop the job. The pointer is copied, so replacing the member
    // later doesn't affect this render.
    std::shared_ptr<const std::atomic<bool>> asked;
    if (latestStop_ && to.startsWith(project.renders())) asked = latestStop_;
    else if (exportStop_ && to == exportRendering_) asked = exportStop_;
    job.stopped = [own = running->stop, asked] { return own->load() || (asked && asked->load()); };
    // Follows only the render's own flag: a stop through the queue's flag doesn't abandon the
    // chunks in progress.
    job.abandoned = [abandon = running->abandon] { return abandon->load(); };
    Exporter* queue = this;
    // Called away from the main thread, so the update is posted to the Exporter's thread instead
    // of being made here.
    job.progress = [queue](double fraction) {
        QMetaObject::invokeMethod(
            queue, [queue, fraction] { queue->setProgress(fraction); }, Qt::QueuedConnection);
    };

    // Named, not temporaries: the compiler mishandles temporaries inside a co_await expression.
    ChunkedRun run = chunkedRun_;
    if (!run) run = renderChunks;
    ChunkedReport report;
    std::exception_ptr failure;
    // Registered before the job starts, so stopRenders can find it at any time during the run.
    running_.push_back(running);
    try {
        report = co_await runDetached(std::move(run), std::move(job), running->ended);
    } catch (...) {
        failure = std::current_exception();
    }
    // After stopRenders the list is already empty and this removes nothing.
    if (self) std::erase(self->running_, running);
    // Stopped as the queue went: whatever the thread got to, its sources and movie are gone.
    if (!failure && running->stop->load()) failure = std::make_exception_ptr(RenderError("the render was stopped"));
    if (failure) {
        // Does nothing when stopRenders has already torn the sources down.
        running->tearDown();
        std::rethrow_exception(failure);
    }
    std::vector<std::string> stats;
    // Collected while the sources are still up, before the tearDown below.
    for (const SourcePtr& s : sources) stats.push_back(s->statsText());
    outcome.summary.seconds = report.seconds;
    outcome.summary.lufs = report.lufs;
    outcome.summary.renderSeconds = report.renderSeconds;
    outcome.summary.detail = detailText(report, stats);
    running->tearDown();
    co_return outcome;
}

}  // namespace kestrune
