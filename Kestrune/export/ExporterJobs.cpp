// The jobs that share the queue's lock besides the latest-edit render: option renders and saves.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <exception>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/ExporterProject.h"
#include "Kestrune/export/PhotoLibrary.h"
#include "Kestrune/export/RenderKeys.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune {

// Takes and frees the lock once per option rather than once for the batch, so a request already
// waiting gets its turn between two variants. The store and the queue can both disappear during a
// wait, hence the two guarded pointers and the checks after each co_await.
QCoro::Task<> Exporter::renderOption(QPointer<ProjectStore> store, std::vector<Option> options) {
    QPointer<Exporter> self(this);
    if (!store) co_return;
    const QString renders = VersionFiles::rendersDir(store->dir());
    QDir().mkpath(renders);
    for (Option& option : options) {
        co_await acquire();
        // With the queue gone its lock is gone too, so this path must not call release; a closed
        // project, by contrast, has to give the lock back.
        if (!self) co_return;
        if (!store) {
            release();
            co_return;
        }
        // Taken anew for each option, after the wait, so a quality changed meanwhile applies to
        // the next variant. From here on the snapshot, not the store, carries the request.
        const Project project = Project::of(*store);
        const std::vector<RenderVersion> known =
            isCurrent(project.name) ? versions_ : VersionFiles::readVersions(renders);
        const QString file = [&] {
            // A name that is taken moves on to the next millisecond.
            for (qint64 ms = QDateTime::currentMSecsSinceEpoch();; ++ms) {
                const QString name = QStringLiteral("option-") + QString::number(ms) + QStringLiteral(".mp4");
                // The folder and the version list are both asked, because a listed version still
                // owns its name when its movie is not on disk. If option-5000.mp4 is taken,
                // option-5001.mp4 is tried next.
                const bool taken = QFileInfo::exists(QDir(renders).filePath(name)) ||
                                   std::any_of(known.begin(), known.end(),
                                               [&](const RenderVersion& v) { return v.file == name; });
                if (!taken) return name;
            }
        }();
        try {
            const QString output = QDir(renders).filePath(file);
            // False lets a variant render without its graphics instead of failing; the outcome's
            // flag then goes into the version. The capture may wait 1800 seconds, half an hour,
            // for the window.
            const RenderOutcome outcome =
                co_await renderProject(project, option.document, output, false, 1800);
            if (!self) co_return;
            RenderVersion v;
            v.file = file;
            v.created = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
            v.seconds = outcome.summary.seconds;
            v.withGraphics = outcome.withGraphics;
            v.editHash = RenderKeys::optionEditHash(option.document, option.label, option.editBytes);
            v.quality = project.settings.quality;
            v.label = option.label;
            recordVersionFor(project, v, option.editBytes);
        } catch (const std::exception& e) {
            if (!self) co_return;
            setError(option.label + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        // Reached after success and after a caught error alike, so each acquire is paired with one
        // release before the loop waits for the lock again.
        setProgress(std::nullopt);
        release();
    }
}

QCoro::Task<RenderSummary> Exporter::exportToPhotos(QPointer<ProjectStore> store,
                                                    std::shared_ptr<const std::atomic<bool>> stop) {
    QPointer<Exporter> self(this);
    auto stopped = [&stop] { return stop && stop->load(); };
    co_await acquire();
    if (!store) {
        release();
        throw RenderError("The project is closed.");
    }
    if (stopped()) {
        release();
        throw RenderError(exportStoppedText);
    }
    const Project project = Project::of(*store);
    bool ok = false;
    const QByteArray editBytes =
        FileOps::readAll(QDir(project.dir).filePath(QStringLiteral("edit.json")), &ok);
    // Reuse needs a readable edit.json whose key, built from its bytes and the quality, equals the
    // key of the latest movie. Changing only the quality therefore leads to a fresh render, as
    // does a failed read.
    if (latest_ && last_ && latestIncludesGraphics_ && ok && latestEdit_ &&
        *latestEdit_ == RenderKeys::renderKey(editBytes, project.settings.quality)) {
        // Copied before the wait, since reset can clear both members while the movie is being
        // saved.
        const QString movie = *latest_;
        const RenderSummary summary = *last_;
        // Errors are carried out of the handler: rethrowing inside one is not safe in a coroutine here.
        std::exception_ptr failure;
        try {
            co_await PhotoLibrary::saveVideoToPhotos(movie);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self) release();
        if (failure) std::rethrow_exception(failure);
        co_return summary;
    }

    const QString exports = QDir(project.dir).filePath(QStringLiteral("exports"));
    if (!QDir().mkpath(exports)) {
        release();
        throw RenderError("Couldn't make the folder " + exports.toStdString() + ".");
    }
    QString name;
    for (qint64 s = QDateTime::currentSecsSinceEpoch();; ++s) {
        name = QDir(exports).filePath(project.name + u'-' + QString::number(s) + QStringLiteral(".mp4"));
        if (!QFileInfo::exists(name)) break;
    }
    RenderOutcome outcome;
    std::exception_ptr failure;
    try {
        // Loading belongs inside the try: a decode error must also reach the cleanup below, or the
        // lock would stay held.
        EditDocument doc = store->loadEdit();
        exportRendering_ = name;
        exportStop_ = stop;
        // True makes missing graphics an error here, unlike in an option render.
        outcome = co_await renderProject(project, std::move(doc), name, true, 1800);
        if (self) exportRendering_.clear(), exportStop_.reset();
        // Catches a stop set so late that the render still returned normally. It is the last check
        // before the copy: a stop set during a copy that succeeds no longer changes the result.
        if (stopped()) throw RenderError(exportStoppedText);
        co_await PhotoLibrary::saveVideoToPhotos(name);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (stopped()) {
            // Whatever the render got to is of no use: it never becomes a movie anybody sees.
            QFile::remove(name);
            failure = std::make_exception_ptr(RenderError(exportStoppedText));
        }
        if (self) {
            exportRendering_.clear(), exportStop_.reset();
            setProgress(std::nullopt);
            release();
        }
        std::rethrow_exception(failure);
    }
    // The movie is already in the Videos folder at this point, so the caller gets its figures even
    // if the queue has gone.
    if (!self) co_return outcome.summary;
    setLast(outcome.summary);
    setProgress(std::nullopt);
    release();
    co_return outcome.summary;
}

}  // namespace kestrune
