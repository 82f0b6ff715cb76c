// The developer benchmarks of the render queue: repeated project renders with graphics, and the bare
// renderer's full and half-size renders with a report.
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/ExporterProject.h"
#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/render/RenderReport.h"
#include "KestruneCore/render/Renderer.h"

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;
// Seconds since `t` on the steady clock, so a change of the system time can't bend a measurement.
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void writeLine(const char* tag, const QString& message) {
    // The bytes are written by length, not through a format string, so a percent sign in the
    // message stays as it is.
    const QByteArray line = QByteArray(tag) + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
}

/// Runs `work` on a thread of its own and waits for it; rethrows its error.
template <class T, class F>
QCoro::Task<T> onThread(F work) {
    // The pool's closure and this coroutine share ownership of the promise, the result and the
    // error, so they last until both sides are done with them.
    auto promise = std::make_shared<QPromise<void>>();
    auto result = std::make_shared<std::optional<T>>();
    auto error = std::make_shared<std::exception_ptr>();
    QFuture<void> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([=] {
        try {
            *result = work();
        } catch (...) {
            *error = std::current_exception();
        }
        // Finished last, on success and on failure alike: this wakes the coroutine, which then
        // reads the result and the error without a lock.
        promise->finish();
    });
    co_await future;
    // After a throw the result is empty, so the error must be raised before the result is
    // unpacked.
    if (*error) std::rethrow_exception(*error);
    co_return std::move(**result);
}

QString cachesFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath("kestrune");
}

}  // namespace

// Renders a copy of the project three times: with emptied caches, again unchanged, and with
// changed titles. The differences between the times show how much work later runs are spared. A
// failed run is logged and the next one still starts.
QCoro::Task<> Exporter::runGraphicsBench(QPointer<ProjectStore> store) {
    QPointer<Exporter> self(this);
    // Each line also reaches the log sink.
    const auto logLine = [self](const char* tag, const QString& message) {
        writeLine(tag, message);
        if (self && self->logSink_) self->logSink_(QString::fromLatin1(tag) + message);
    };
    if (!store) co_return;
    co_await waitForWindow();
    if (!store || !self) co_return;

    // A copy of the project: its edit is changed for run 3 and its chunks are cleared, never the project's
    // own.
    const QString temp = FileOps::privateTempDir();
    Project copy = Project::of(*store);
    copy.dir = QDir(temp).filePath(QStringLiteral("gbench-") + store->name());
    // Leftovers of an earlier bench on the same project would otherwise mix with this copy.
    QDir(copy.dir).removeRecursively();
    QDir().mkpath(copy.dir);
    bool haveEdit = false;
    const QByteArray start = FileOps::readAll(store->editFilePath(), &haveEdit);
    if (haveEdit) FileOps::writeAtomically(QDir(copy.dir).filePath("edit.json"), start);
    // This folder lies in the shared cache, outside the copy, so it has to be emptied by itself
    // for run 1 to start cold.
    QDir(QDir(cachesFolder()).filePath("zf-frames")).removeRecursively();
    QDir(QDir(copy.renders()).filePath("chunks")).removeRecursively();

    const char* labels[] = {"first render", "unchanged re-render", "one title changed"};
    for (int run = 1; run <= 3; ++run) {
        if (run == 3 && haveEdit) {
            try {
                nlohmann::json edit = nlohmann::json::parse(start.toStdString());
                // at() throws when the edit has no graphics or html, before anything is written,
                // so the copy keeps its edit.
                std::string& html = edit.at("graphics").at("html").get_ref<std::string&>();
                // The new text is 8 characters for the old 7. With a match at 10 it fills 10 to
                // 17, and the search goes on at 18.
                for (std::size_t at = html.find(">TITLE<"); at != std::string::npos;
                     at = html.find(">TITLE<", at + 8))
                    html.replace(at, 7, ">TITLE!<");
                FileOps::writeAtomically(QDir(copy.dir).filePath("edit.json"),
                                         QByteArray::fromStdString(edit.dump()));
            } catch (const std::exception&) {
                // No title to change: run 3 renders the unchanged edit.
            }
        }
        // The time includes reading and decoding the edit.
        const Clock::time_point started = Clock::now();
        const QString output = QDir(temp).filePath(QStringLiteral("bench-%1.mp4").arg(run));
        try {
            bool ok = false;
            // Read anew in each run, which is how run 3 picks up its changed titles.
            const QByteArray bytes = FileOps::readAll(QDir(copy.dir).filePath("edit.json"), &ok);
            if (!ok) throw std::runtime_error("edit.json of the project can't be read");
            // A project closed during the bench doesn't end it; its edit is then parsed without
            // the store.
            EditDocument doc = store ? store->decodeEdit(bytes) : EditDocument::parse(bytes.toStdString());
            const RenderOutcome outcome = co_await renderProject(copy, std::move(doc), output, true, 600);
            if (!self) co_return;
            logLine("[gbench] ", QString::asprintf("run %d (%s): %.1f s for %.0f s of video · ", run,
                                                   labels[run - 1], since(started), outcome.summary.seconds) +
                                     outcome.summary.detail + QStringLiteral(" · thermal 0"));
            // A pause between runs, after the time has been taken.
            co_await QCoro::sleepFor(std::chrono::seconds(3));
        } catch (const std::exception& e) {
            logLine("[gbench] ",
                    QStringLiteral("run %1 failed: %2").arg(run).arg(QString::fromUtf8(e.what())));
        }
        if (!self) co_return;
    }
    setProgress(std::nullopt);
    logLine("[gbench] ", QStringLiteral("finished"));
    QDir(copy.dir).removeRecursively();
}

// Waits for the clips' analysis, renders the movie at full and then at half size, and writes the
// timings or the error to render-report.json in `documents`.
QCoro::Task<> Exporter::runRenderTest(QPointer<ProjectStore> store, QStringList arguments,
                                      QString documents) {
    QPointer<Exporter> self(this);
    // Each line also reaches the log sink.
    const auto logLine = [self](const char* tag, const QString& message) {
        writeLine(tag, message);
        if (self && self->logSink_) self->logSink_(QString::fromLatin1(tag) + message);
    };
    // A closed project counts as nothing to wait for, so the loop ends and the check after it
    // returns.
    const auto waiting = [&] {
        if (!store) return false;
        for (const ImportedClip& clip : store->clips())
            if (clip.status.state == ClipStatus::State::queued ||
                clip.status.state == ClipStatus::State::analyzing)
                return true;
        return false;
    };
    // A clip that never leaves the analysis holds the test back no longer than the queue waits for an AI.
    const auto giveUp = Clock::now() + timing_.aiWaitLimit;
    while (waiting() && Clock::now() < giveUp) co_await QCoro::sleepFor(std::chrono::seconds(1));
    if (!store || !self) co_return;

    QJsonObject report{{"thermalBefore", 0}};
    std::optional<double> limit;
    const qsizetype at = arguments.indexOf(QStringLiteral("-renderTo"));
    if (at >= 0 && at + 1 < arguments.size()) {
        bool ok = false;
        const double v = arguments[at + 1].toDouble(&ok);
        if (ok && std::isfinite(v)) limit = v;
    }
    logLine("[bench] ", QStringLiteral("start, render to ") +
                            (limit ? QString::fromStdString(decimalText(*limit)) + QStringLiteral(" s")
                                   : QStringLiteral("end")));

    const Project project = Project::of(*store);
    const QString temp = FileOps::privateTempDir();
    const std::filesystem::path full = QDir(temp).filePath("bench.mp4").toStdString();
    const std::filesystem::path half = QDir(temp).filePath("bench540.mp4").toStdString();
    std::exception_ptr failure;
    try {
        // Loaded inside the try, so an error thrown while loading ends up in the report like a
        // failed render.
        EditDocument doc = store->loadEdit();
        const Clock::time_point started = Clock::now();
        Exporter* queue = this;
        RenderOptions options;
        options.to = limit;
        // The work is named before it is awaited: the compiler mishandles temporaries inside a co_await.
        std::function<RenderReport()> fullRender = [doc, project, full, options, started, queue] {
            // Built on the pool's thread from the closure's own copies of the edit and the
            // project, so nothing here reads the store.
            Renderer renderer(doc, project.media, project.dir.toStdString());
            return renderer.render(full, options, [started, queue](double fraction) {
                const QString line =
                    QString::asprintf("1080p %.0f%% at %.1f s", fraction * 100, since(started));
                // Written straight from the render's thread; a fraction of 0.25 reads "1080p 25%".
                writeLine("[bench] ", line);
                // The log sink and the progress belong to the main thread.
                QMetaObject::invokeMethod(
                    queue,
                    [queue, fraction, line] {
                        queue->setProgress(fraction);
                        if (queue->logSink_) queue->logSink_(QStringLiteral("[bench] ") + line);
                    },
                    Qt::QueuedConnection);
            });
        };
        const RenderReport fullReport = co_await onThread<RenderReport>(std::move(fullRender));
        const std::string fullText = JSONWriter::textOf(fullReport);
        logLine("[bench] ", QStringLiteral("1080p done: ") + QString::fromStdString(fullText));
        const Clock::time_point previewStarted = Clock::now();
        // Copied from the full render's options, so the preview stops at the same limit. It starts
        // after the full render has ended, and the two times don't disturb each other.
        RenderOptions preview = options;
        preview.scale = 0.5;
        std::function<RenderReport()> previewRender = [doc, project, half, preview] {
            Renderer renderer(doc, project.media, project.dir.toStdString());
            return renderer.render(half, preview);
        };
        co_await onThread<RenderReport>(std::move(previewRender));
        const double previewSeconds = since(previewStarted);
        report.insert("report", QJsonDocument::fromJson(QByteArray::fromStdString(fullText)).object());
        // Runs from before the full render to after the preview: 40 s and 15 s give about 55 here
        // and 15 in preview540Seconds.
        report.insert("wallSeconds", since(started));
        report.insert("preview540Seconds", previewSeconds);
        report.insert("bytes", qint64(QFileInfo(QString::fromStdString(full.string())).size()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            // Replaces the whole report, so a failure leaves no partly filled timings beside the
            // error.
            report = QJsonObject{{"thermalBefore", 0}, {"error", QString::fromUtf8(e.what())}};
            logLine("[bench] ", QStringLiteral("error ") + QString::fromUtf8(e.what()));
        }
    }
    report.insert("thermalAfter", 0);
    FileOps::writeAtomically(QDir(documents).filePath("render-report.json"),
                             QJsonDocument(report).toJson(QJsonDocument::Indented));
    if (self) setProgress(std::nullopt);
}

}  // namespace kestrune
