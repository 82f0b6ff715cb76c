/*
 * Runs a capture benchmark as coroutines on the main thread: run prepares the output folder,
 * measure takes one page view through its load, its timed samples and a render, and run then
 * writes the JSON report. The render works on a pool thread and asks the main thread for captures
 * of the page, so the main thread's event loop must keep turning while it waits. SpikeRun carries
 * the settings and the growing report between the steps, and Box sums the capture time under its
 * lock. A step that fails returns its error text, which run stores beside the figures gathered so
 * far.
 */
#include "Kestrune/graphics/ZFSpike.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <QWebEngineProfile>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "Kestrune/graphics/FolderPageProfile.h"
#include "Kestrune/graphics/MachineInfo.h"
#include "Kestrune/graphics/ZFOverlay.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Turns the view's load callback into something a coroutine can await. An empty result means the
// page loaded; the optional tells a reply with an empty text from no reply. The text is stored
// before finish, because finishing lets the waiting coroutine read it.
QCoro::Task<QString> awaitLoad(ZFOverlay& view) {
    auto error = std::make_shared<std::optional<QString>>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    view.load([error, promise](const QVariant&, const QString& e) {
        *error = e;
        promise->finish();
    });
    co_await future;
    co_return error->has_value() ? **error : QStringLiteral("The graphics page view went away");
}

// Works like awaitLoad, for one capture at `t`. The callback and this coroutine share the stored
// pair, so it lasts as long as the later of the two.
QCoro::Task<std::pair<QImage, QString>> awaitSnapshot(ZFOverlay& view, double t) {
    auto answer = std::make_shared<std::optional<std::pair<QImage, QString>>>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    view.snapshot(t, {}, {}, [answer, promise](QImage picture, QString error) {
        *answer = std::pair(std::move(picture), std::move(error));
        promise->finish();
    });
    co_await future;
    if (!answer->has_value()) co_return std::pair(QImage(), QStringLiteral("The graphics page view went away"));
    co_return std::move(**answer);
}

/// Runs the render on a thread of the pool and waits for it; the report or the error's text.
QCoro::Task<std::pair<std::optional<RenderReport>, QString>> renderDetached(std::function<RenderReport()> work) {
    // Shared by the pool thread and the waiting coroutine without a lock: the thread writes it
    // before finish, and the coroutine reads it after its wait is over.
    struct Outcome {
        std::optional<RenderReport> report;
        QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([outcome, promise, work = std::move(work)] {
        // An exception must not leave a pool thread, so it becomes text here. Both catch branches
        // go on to finish, since an open promise would keep the caller waiting.
        try {
            outcome->report = work();
        } catch (const std::exception& e) {
            outcome->error = QString::fromUtf8(e.what());
        } catch (...) {
            outcome->error = QStringLiteral("The render failed");
        }
        promise->finish();
    });
    // Awaiting instead of blocking leaves the main thread's event loop free. The render depends on
    // that, because its overlay waits for captures queued to that same thread.
    co_await future;
    co_return std::pair(outcome->report, outcome->error);
}

/// The straight-alpha RGBA bitmap of a captured picture.
Bitmap bitmapOf(const QImage& picture) {
    // The conversion also undoes premultiplied alpha: a half-transparent white pixel stored as
    // (128, 128, 128, 128) becomes (255, 255, 255, 128).
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    Bitmap bitmap(rgba.width(), rgba.height());
    const std::size_t row = static_cast<std::size_t>(rgba.width()) * 4;
    for (int y = 0; y < rgba.height(); ++y) std::memcpy(bitmap.pixel(0, y), rgba.constScanLine(y), row);
    return bitmap;
}

QString jsonText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

QString ZFSpike::defaultDocuments() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString ZFSpike::outputFolder(const QString& documents) {
    return QDir(documents).filePath(QStringLiteral("zf-out"));
}

QString ZFSpike::sampleFileName(double t) {
    return QString::asprintf("zf_%05.2f.png", t);
}

// Reads the argument after the first "-zfSpike". A flag at the end of the list, text that is no
// number, "nan" and "inf" give nothing, which means no limit; 0 and negative numbers pass through
// and are refused by measure.
std::optional<double> ZFSpike::renderLimit(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("-zfSpike"));
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    bool ok = false;
    const double v = arguments[at + 1].toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

void ZFSpike::zfLog(const QString& message) {
    // The line is built whole and written with one call, because the main thread and the render's
    // thread both log here and parts of two lines must not mix.
    const QByteArray line = QByteArrayLiteral("[zf] ") + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

std::optional<QString> ZFSpike::renderProgressLine(Clock::time_point started, double fraction) {
    const double p = fraction * 100;
    // The finite check comes first, since casting a NaN or an infinity to an integer is undefined.
    // A fraction of 0.304 gives 30.4, truncated to 30, and makes a line; 0.354 gives 35 and makes
    // none.
    if (!std::isfinite(p) || static_cast<long long>(p) % 10 != 0) return std::nullopt;
    return QString::asprintf("render %.0f%% at %.1f s", p, since(started));
}

RenderReport ZFSpike::renderWithOverlay(const EditDocument& doc,
                                        const std::map<std::string, std::filesystem::path>& media,
                                        const std::filesystem::path& projectFolder, FrameRenderer::Overlay overlay,
                                        const std::filesystem::path& output, const RenderOptions& options,
                                        Clock::time_point started,
                                        const std::function<void(const QString&)>& progress) {
    Renderer renderer(doc, media, projectFolder);
    renderer.overlay = std::move(overlay);
    return renderer.render(output, options, [started, &progress](double fraction) {
        if (const auto line = renderProgressLine(started, fraction); line && progress) progress(*line);
    });
}

void ZFSpike::timedSnapshot(ZFOverlay& view, double t, std::shared_ptr<Box> box,
                            std::function<void(QImage, QString)> done) {
    const Clock::time_point started = Clock::now();
    view.snapshot(t, {}, {}, [started, box, done = std::move(done)](QImage picture, QString error) {
        if (error.isEmpty()) {
            // A failed capture adds nothing to the sum. The time is added before `done` runs, so
            // it is already in the box when the waiting render thread wakes.
            std::lock_guard guard(box->lock);
            box->v += since(started);
        }
        done(std::move(picture), std::move(error));
    });
}

// The returned function blocks the render's thread while the capture runs on the main thread. It
// must not be called on the main thread itself, which would then wait until the deadline for a
// queued call it has no chance to run.
FrameRenderer::Overlay ZFSpike::captureOverlay(QPointer<ZFOverlay> view, std::shared_ptr<Box> box,
                                               std::chrono::milliseconds deadline) {
    return [view, box, deadline](double t) -> std::optional<Bitmap> {
        struct Answer {
            std::mutex lock;
            std::condition_variable changed;
            bool done = false;
            QImage picture;
            QString error;
        };
        // Shared ownership matters at the deadline: the waiting side throws and leaves, while a
        // late reply may still come and needs a lock and fields to write to.
        auto answer = std::make_shared<Answer>();
        const auto reply = [answer](QImage picture, QString error) {
            std::lock_guard guard(answer->lock);
            answer->picture = std::move(picture);
            answer->error = std::move(error);
            answer->done = true;
            answer->changed.notify_all();
        };
        // The view lives on the main thread; a call that never runs there (the program is going) ends at the
        // deadline.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [view, box, t, reply] {
                // The pointer is tested here, on the view's own thread, so the view cannot vanish
                // between the test and the start of the capture.
                if (!view) return reply({}, QStringLiteral("The graphics page view went away"));
                timedSnapshot(*view, t, box, reply);
            },
            Qt::QueuedConnection);
        // The predicate is tested under the lock before the first wait, so a reply that came
        // earlier is not missed, and a spurious wake-up goes back to waiting.
        std::unique_lock guard(answer->lock);
        if (!answer->changed.wait_for(guard, deadline, [&] { return answer->done; }))
            throw RenderError("The graphics capture did not answer in time");
        if (!answer->error.isEmpty()) throw RenderError(answer->error.toStdString());
        if (answer->picture.isNull()) return std::nullopt;
        return bitmapOf(answer->picture);
    };
}

namespace {

/// What the run gathered, and where it writes.
struct SpikeRun {
    QString documents;
    QString folder;  // Documents/zf
    QString output;  // Documents/zf-out
    std::optional<double> limit;
    std::function<void(const QString&)> sink;  // the caller's log of whole lines, or none
    QJsonObject report;

    void log(const QString& line) const {
        ZFSpike::zfLog(line);
        if (sink) sink(QStringLiteral("[zf] ") + line);
    }
};

/// Steps 4 to 10: the page, its samples, the render. The error's text on a failure, else empty.
QCoro::Task<QString> measure(SpikeRun& run, QPointer<ProjectStore> store,
                             std::unique_ptr<QWebEngineProfile>& profile, std::unique_ptr<ZFOverlay>& view) {
    const QString index = QDir(run.folder).filePath(QStringLiteral("index.html"));
    if (!QFileInfo(index).isFile()) co_return QStringLiteral("There is no graphics page at ") + index;

    // Both go into the caller's variables, so the page outlives this coroutine and run decides the
    // order in which they are destroyed.
    profile = FolderPageProfile::make(run.folder);
    view = std::make_unique<ZFOverlay>(profile.get(), QSize(ZFSpike::pageWidth, ZFSpike::pageHeight));
    view->setZoom(1);
    view->setPageAddress(QUrl::fromLocalFile(index));
    const Clock::time_point loadStarted = Clock::now();
    QCoro::Task<QString> loading = awaitLoad(*view);
    const QString loadError = co_await std::move(loading);
    if (!loadError.isEmpty()) co_return loadError;
    const double loadSeconds = since(loadStarted);
    run.report.insert("loadSeconds", loadSeconds);
    run.log(QStringLiteral("loaded in ") + QString::fromStdString(decimalText(loadSeconds)) + QStringLiteral(" s"));

    QJsonArray sampleMs;
    QStringList sampleTexts;
    for (const double t : ZFSpike::sampleTimes) {
        const Clock::time_point started = Clock::now();
        QCoro::Task<std::pair<QImage, QString>> capturing = awaitSnapshot(*view, t);
        auto [picture, error] = co_await std::move(capturing);
        if (!error.isEmpty()) co_return error;
        // Taken before the PNG is written, so encoding and disk time stay out of the figure. The
        // cast drops the fraction: 0.0429 s is reported as 42 ms.
        const auto ms = static_cast<qint64>(since(started) * 1000);
        sampleMs.append(ms);
        sampleTexts << QString::number(ms);
        const QString file = QDir(run.output).filePath(ZFSpike::sampleFileName(t));
        if (picture.isNull() || !picture.save(file, "PNG"))
            co_return QStringLiteral("The capture at %1 s could not be written to %2").arg(t).arg(file);
        if (t == ZFSpike::sampleTimes.front()) {
            run.report.insert("frameSize", QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height()));
            run.report.insert("alpha", QString::number(static_cast<int>(picture.format())));
        }
    }
    run.report.insert("sampleCaptureMs", sampleMs);
    run.log(QStringLiteral("sample captures [") + sampleTexts.join(QStringLiteral(", ")) + ']');

    const QString editFile = QDir(run.folder).filePath(QStringLiteral("base-edit.json"));
    bool read = false;
    const QByteArray bytes = FileOps::readAll(editFile, &read);
    if (!read) co_return QStringLiteral("The edit %1 could not be read").arg(editFile);
    // The project may have been closed during the waits above. No further wait comes before the
    // last use of `store`, so one test is enough.
    if (!store) co_return QStringLiteral("The project is no longer open");
    std::optional<EditDocument> doc;
    try {
        doc = store->decodeEdit(bytes);
    } catch (const std::exception& e) {
        co_return QStringLiteral("The edit %1 could not be decoded: %2").arg(editFile, QString::fromUtf8(e.what()));
    }
    // The render gets its own copies of the clip paths, the project folder and the edit, so its
    // job needs nothing from the store.
    std::map<std::string, std::filesystem::path> media;
    const QMap<QString, QString> files = store->clipFiles();
    for (auto it = files.begin(); it != files.end(); ++it)
        media[it.key().toStdString()] = std::filesystem::path(it.value().toStdString());
    const std::filesystem::path projectFolder = store->dir().toStdString();

    // This test comes after the samples, so a run with a limit of 0 or less still reports its load
    // and capture times.
    if (run.limit && !(*run.limit > 0))
        co_return QStringLiteral("The render's length after -zfSpike must be more than 0 seconds, not %1")
            .arg(QString::fromStdString(decimalText(*run.limit)));

    auto box = std::make_shared<ZFSpike::Box>();
    RenderOptions options;
    options.scale = 1;
    options.from = 0;
    options.to = run.limit;
    options.bitrate = 16000000;
    options.audio = true;
    const std::filesystem::path movie = QDir(run.output).filePath(QStringLiteral("zf-spike.mp4")).toStdString();
    const Clock::time_point renderStarted = Clock::now();
    // Progress lines come from the render's thread: standard error at once, the log on the main thread.
    std::function<void(const QString&)> progress = [sink = run.sink](const QString& line) {
        ZFSpike::zfLog(line);
        if (!sink) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [sink, line] { sink(QStringLiteral("[zf] ") + line); },
            Qt::QueuedConnection);
    };
    FrameRenderer::Overlay overlay = ZFSpike::captureOverlay(QPointer<ZFOverlay>(view.get()), box);
    std::function<RenderReport()> work = [doc = *doc, media, projectFolder, overlay, movie, options, renderStarted,
                                          progress] {
        return ZFSpike::renderWithOverlay(doc, media, projectFolder, overlay, movie, options, renderStarted,
                                          progress);
    };
    QCoro::Task<std::pair<std::optional<RenderReport>, QString>> rendering = renderDetached(std::move(work));
    auto [rendered, renderError] = co_await std::move(rendering);
    // An exception with an empty text still needs a message here, because run takes an empty
    // string as success.
    if (!rendered) co_return renderError.isEmpty() ? QStringLiteral("The render failed") : renderError;

    run.report.insert("renderSeconds", since(renderStarted));
    {
        std::lock_guard guard(box->lock);
        run.report.insert("captureSeconds", box->v);
    }
    const QJsonDocument renderReport =
        QJsonDocument::fromJson(QByteArray::fromStdString(JSONWriter::textOf(*rendered)));
    if (!renderReport.isObject()) co_return QStringLiteral("The renderer's report could not be read");
    run.report.insert("report", renderReport.object());
    run.report.insert("peakMemoryMB", MachineInfo::peakMemoryMB());
    run.log(QStringLiteral("done: ") + jsonText(run.report));
    co_return QString();
}

}  // namespace

QCoro::Task<> ZFSpike::run(QPointer<ProjectStore> store, Setup setup) {
    // Lives in this coroutine's frame, to which measure holds references; the frame lasts until
    // measure has been awaited.
    SpikeRun run;
    run.documents = setup.documents.isEmpty() ? defaultDocuments() : setup.documents;
    run.folder = QDir(run.documents).filePath(QStringLiteral("zf"));
    run.output = outputFolder(run.documents);
    run.limit = renderLimit(setup.arguments);
    run.sink = std::move(setup.log);
    // Every run starts from an empty output folder; failures here show in the writes that follow.
    QDir(run.output).removeRecursively();
    QDir().mkpath(run.output);
    run.report.insert("thermalBefore", MachineInfo::thermalState());
    run.report.insert("device", QString::fromStdString(MachineInfo::deviceModel()));

    // The profile is declared first, so the reverse destruction of locals also takes the view down
    // before it.
    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<ZFOverlay> view;
    QCoro::Task<QString> measuring = measure(run, store, profile, view);
    const QString error = co_await std::move(measuring);
    if (!error.isEmpty()) {
        run.report.insert("error", error);
        run.log(QStringLiteral("error ") + error);
    }
    run.report.insert("thermalAfter", MachineInfo::thermalState());
    view.reset();  // the view goes before its profile
    profile.reset();
    QFile file(QDir(run.output).filePath(QStringLiteral("report.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(run.report).toJson(QJsonDocument::Indented));
}

}  // namespace kestrune
