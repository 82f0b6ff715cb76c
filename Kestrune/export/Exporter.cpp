/*
 * Runs the renders of the latest edit one after another under a lock and keeps each project's list
 * of finished movies. A request waits for the AI, the lock and the window, then reads the edit and
 * either adopts a movie already on disk, skips, or renders, records the version and deletes movies
 * no longer listed. The published state belongs to one project, set by loadVersions(); isCurrent()
 * decides whether a result goes there too or to disk alone. Because the project can close or
 * change during a co_await, the task works on a snapshot and checks its pointers after waiting.
 */
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/ExporterProject.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Kestrune/export/GraphicsCapture.h"
#include "Kestrune/export/RenderKeys.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/export/VersionLink.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "KestruneCore/document/DecimalText.h"
#include "KestruneCore/media/MediaProbe.h"

namespace kestrune {

namespace {

bool applicationActive() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && app->applicationState() == Qt::ApplicationActive;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Deletes a version's movie: only a plain movie name, and only the name itself (a link is removed, never
// what it points to).
void removeVersionMovie(const QString& projectDir, const QString& renders, const QString& file) {
    if (RenderVersion::isMovieName(file) && FileOps::liesIn(renders, projectDir))
        QFile::remove(QDir(renders).filePath(file));
}

// The suffix is the text after the last dot, so "edit-5.mp4.part-1" is no movie; the comparison is
// case-sensitive.
bool hasExtensionMp4(const QString& name) {
    return QFileInfo(name).suffix() == u"mp4";
}

/// The newest movie of a latest-edit render in the folder: the greatest "edit-*.mp4" name.
std::optional<QString> newestEditMovie(const QString& renders) {
    QDir dir(renders);
    if (!dir.exists()) return std::nullopt;
    QStringList names = dir.entryList(QDir::Files, QDir::Name);
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [](const QString& n) { return !n.startsWith(u"edit-") || !hasExtensionMp4(n); }),
        names.end());
    if (names.isEmpty()) return std::nullopt;
    // Names hold the time in seconds, ten digits long, so the greatest name by bytes is the
    // newest: edit-1700000009.mp4 comes before edit-1700000010.mp4.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.toStdString() < b.toStdString(); });
    return names.last();
}

bool listed(const std::vector<RenderVersion>& versions, const QString& file) {
    return std::any_of(versions.begin(), versions.end(),
                       [&](const RenderVersion& v) { return v.file == file; });
}

QDateTime nowWholeSeconds() {
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
}

/// "<prefix><stamp>.mp4" for the first stamp from `stamp` on whose file is neither on disk nor listed.
QString freeMovieName(const QString& renders, const QString& prefix, qint64 stamp,
                      const std::vector<RenderVersion>& versions) {
    // If edit-1700000000.mp4 exists and edit-1700000001.mp4 is listed though its file is gone, the
    // result ends in 1700000002. Passing over listed names keeps an old entry from pointing at a
    // new movie.
    for (;; ++stamp) {
        const QString name = prefix + QString::number(stamp) + QStringLiteral(".mp4");
        if (!QFileInfo::exists(QDir(renders).filePath(name)) && !listed(versions, name)) return name;
    }
}

}  // namespace

Exporter::Exporter(QObject* parent) : QObject(parent) {
    // The renders' threads must be done before the process tears down what they use.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Exporter::stopRenders);
}
Exporter::~Exporter() { stopRenders(); }

Exporter& Exporter::shared() {
    // Made on the first call and not deleted by a static destructor; aboutToQuit stops the renders
    // instead.
    static Exporter* queue = new Exporter;
    AppServices::shared().renderQueue = queue;
    return *queue;
}

void Exporter::log(const QString& message) const {
    const QByteArray line = QByteArrayLiteral("[latest] ") + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
    if (logSink_) logSink_(QStringLiteral("[latest] ") + message);
}

// Published state

void Exporter::setProgress(std::optional<double> value) {
    if (progress_ == value) return;
    progress_ = value;
    emit progressChanged();
}
void Exporter::setLast(std::optional<RenderSummary> value) {
    last_ = std::move(value);
    emit lastChanged();
}
void Exporter::setLatest(std::optional<QString> value) {
    if (latest_ == value) return;
    latest_ = std::move(value);
    emit latestChanged();
}
void Exporter::setVersions(std::vector<RenderVersion> value) {
    if (versions_ == value) return;
    versions_ = std::move(value);
    emit versionsChanged();
}
void Exporter::setLatestIncludesGraphics(bool value) {
    if (latestIncludesGraphics_ == value) return;
    latestIncludesGraphics_ = value;
    emit latestIncludesGraphicsChanged();
}
void Exporter::setError(std::optional<QString> value) {
    if (error_ == value) return;
    error_ = std::move(value);
    emit errorChanged();
}

// Compares names, so another store object of the same project matches too. Until loadVersions()
// has run, no project is current.
bool Exporter::isCurrent(const QString& name) const {
    return versionsStore_ && versionsStore_->name() == name;
}

// An injected check comes first, then the capture's. With neither, the window counts as visible,
// so waitForWindow() doesn't wait for something that can't be asked.
bool Exporter::windowVisible() const {
    if (windowVisible_) return windowVisible_();
    return capture_ ? capture_->windowVisible() : true;
}

// The lock

QCoro::Task<> Exporter::acquire() {
    // No guard object frees the lock: after acquire() each way out needs its own release(), or
    // later renders wait forever.
    co_await lock_.acquire();
}
void Exporter::release() {
    lock_.release();
}

// Waits at most windowPasses times windowStep and then returns even if the window is still hidden.
// A pass that finds it visible doesn't sleep.
QCoro::Task<> Exporter::waitForWindow() {
    for (int pass = 0; pass < timing_.windowPasses; ++pass)
        if (!windowVisible()) co_await QCoro::sleepFor(timing_.windowStep);
}

// Requests

void Exporter::renderLatest(ProjectStore& store) {
    renderLatestTask(QPointer<ProjectStore>(&store));
}

// Without versionsDir_, applyVersionSummary() goes by the files on disk until loadVersions() sets
// it again. Graphics count as included, so refreshLatestGraphics() has nothing to do for the
// emptied state.
void Exporter::reset() {
    setLatest(std::nullopt);
    latestEdit_.reset();
    setLast(std::nullopt);
    setError(std::nullopt);
    setLatestIncludesGraphics(true);
    setVersions({});
    versionsDir_.reset();
}

QCoro::Task<> Exporter::refreshLatestGraphics(QPointer<ProjectStore> store) {
    if (latestIncludesGraphics_) co_return;
    // The edit hasn't changed, so with its key still noted the task would skip it as rendered
    // already.
    latestEdit_.reset();
    co_await renderLatestTask(store);
}

// Keeps one connection. A later call just replaces the function, which the connected lambda reads
// from the member; an empty function disconnects.
void Exporter::refreshGraphicsWhenActive(std::function<ProjectStore*()> openProject) {
    openProject_ = std::move(openProject);
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!openProject_ || !app) {
        disconnect(activation_);
        activation_ = {};
        return;
    }
    if (activation_) return;
    activation_ =
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s != Qt::ApplicationActive || !openProject_) return;
            if (ProjectStore* store = openProject_()) refreshLatestGraphics(QPointer<ProjectStore>(store));
        });
}

QCoro::Task<> Exporter::renderLatestTask(QPointer<ProjectStore> store) {
    QPointer<Exporter> self(this);
    log(QStringLiteral("requested (busy: ") + boolText(progress_.has_value()) + QStringLiteral(", active: ") +
        boolText(applicationActive()) + u')');
    if (!store) co_return;
    const QString name = store->name();
    // A request that still waits hasn't read the edit yet and will pick up the newest one, so a
    // second would add nothing.
    if (latestQueued_.contains(name)) co_return;
    latestQueued_.insert(name);
    // A newer edit of the project whose older edit is rendering: that render is not waited for.
    if (latestStop_ && latestRendering_ == name) {
        log(QStringLiteral("a newer edit stops the running render"));
        // The running render has already left latestQueued_, which is how this request got here.
        // Its catch block finds the same flag set and ends without an error.
        latestStop_->store(true);
    }

    if (aiBusy_()) {
        log(QStringLiteral("waiting for the AI to finish"));
        const auto giveUp = std::chrono::steady_clock::now() + timing_.aiWaitLimit;
        while (aiBusy_()) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                log(QStringLiteral("the AI is still working; rendering anyway"));
                break;
            }
            co_await QCoro::sleepFor(timing_.aiPoll);
        }
    }
    co_await acquire();
    // Taken out before the edit is read, so a change saved from now on can queue a render of its
    // own.
    latestQueued_.remove(name);
    co_await waitForWindow();

    if (!store) {  // the project was closed and forgotten meanwhile
        release();
        co_return;
    }
    const Project project = Project::of(*store);
    bool readOK = false;
    const QByteArray editBytes =
        FileOps::readAll(QDir(project.dir).filePath(QStringLiteral("edit.json")), &readOK);
    if (!readOK || project.dir.isEmpty()) {
        release();
        co_return;
    }
    const QString quality = project.settings.quality;
    const QByteArray key = RenderKeys::renderKey(editBytes, quality);
    const QString renders = project.renders();
    const QString keyFile = QDir(renders).filePath(QStringLiteral("latest-edit.json"));

    // A failed decode isn't reported yet: a finished movie of this edit can still be adopted
    // without it. If a render is needed, the edit is decoded again in its try block, and the error
    // shows there.
    std::optional<EditDocument> doc;
    try {
        doc = store->decodeEdit(editBytes);
    } catch (const std::exception&) {
    }

    // A renders folder that leads out of the project (a link an outside tool made) is never read, written or
    // pruned: the movies and their deletes would land in whatever it points to.
    if (!FileOps::liesIn(renders, project.dir)) {
        const QString failure = QStringLiteral("The renders folder of this video leads out of its folder.");
        setError(failure);
        log(QStringLiteral("failed: ") + failure);
        setProgress(std::nullopt);
        release();
        co_return;
    }

    // Catch-up: adopt the movie of an unchanged edit instead of rendering it again.
    if (!latest_ || !isCurrent(name)) {
        bool keyOK = false;
        const QByteArray stored = FileOps::readAll(keyFile, &keyOK);
        // The newest movie is taken to belong to this edit if the key file matches, as the key is
        // written after a finished render.
        const std::optional<QString> candidate =
            keyOK && RenderKeys::keyFileMatches(stored, key, editBytes, quality) ? newestEditMovie(renders)
                                                                                 : std::nullopt;
        bool adopt = candidate.has_value();
        if (adopt) {
            const std::vector<RenderVersion> onDisk = VersionFiles::readVersions(renders);
            auto it = std::find_if(onDisk.begin(), onDisk.end(),
                                   [&](const RenderVersion& v) { return v.file == *candidate; });
            // A movie made without its graphics is made again once they can be drawn.
            if (it != onDisk.end() && !it->withGraphics && windowVisible() && doc && graphicsDrawable(*doc))
                adopt = false;
        }
        if (adopt) {
            const QString path = QDir(renders).filePath(*candidate);
            if (isCurrent(name)) {
                setLatest(path);
                latestEdit_ = key;
            }
            const std::vector<RenderVersion> known =
                isCurrent(name) ? versions_ : VersionFiles::readVersions(renders);
            if (!listed(known, *candidate)) {
                RenderVersion v;
                v.file = *candidate;
                const QDateTime born = QFileInfo(path).birthTime();
                v.created = born.isValid() ? born.toUTC() : nowWholeSeconds();
                try {
                    v.seconds = MediaProbe::probe(std::filesystem::path(path.toStdString())).duration;
                } catch (const std::exception&) {
                    // An unreadable movie is still listed, with a length of 0.
                    v.seconds = 0;
                }
                v.withGraphics = true;
                v.editHash = RenderKeys::editHash(key);
                v.quality = quality;
                recordVersionFor(project, v, editBytes);
            }
            release();
            co_return;
        }
    }

    // Skip an edit rendered already.
    if (isCurrent(name) && latestEdit_ == key) {
        release();
        co_return;
    }

    // Cleared here, past the early returns, so a skipped request leaves an earlier error in view.
    setError(std::nullopt);
    if (!QDir().mkpath(renders)) {
        const QString failure = QStringLiteral("Couldn't make the folder ") + renders + u'.';
        setError(failure);
        log(QStringLiteral("failed: ") + failure);
        setProgress(std::nullopt);
        release();
        co_return;
    }
    const std::vector<RenderVersion> knownNow =
        isCurrent(name) ? versions_ : VersionFiles::readVersions(renders);
    const QString file =
        freeMovieName(renders, QStringLiteral("edit-"), QDateTime::currentSecsSinceEpoch(), knownNow);
    const QString output = QDir(renders).filePath(file);
    log(QStringLiteral("rendering ") + file);

    RenderOutcome outcome;
    // One flag per render. Comparing it with latestStop_ afterwards makes sure that a render
    // clears its own flag and not that of another.
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    try {
        if (!doc) doc = store ? store->decodeEdit(editBytes) : EditDocument::parse(editBytes.toStdString());
        latestRendering_ = name;
        latestStop_ = stop;
        outcome = co_await renderProject(project, *doc, output, false, 1800);
        if (self && latestStop_ == stop) latestStop_.reset(), latestRendering_.clear();
    } catch (const std::exception& e) {
        if (!self) co_return;
        if (latestStop_ == stop) latestStop_.reset(), latestRendering_.clear();
        // The flag tells a stop for a newer edit from a real failure, which would show an error.
        if (stop->load()) {
            // Superseded: the newer edit's request, queued behind this one, renders next.
            log(QStringLiteral("stopped for a newer edit"));
            setProgress(std::nullopt);
            release();
            co_return;
        }
        setError(QString::fromUtf8(e.what()));
        log(QStringLiteral("failed: ") + QString::fromUtf8(e.what()));
        setProgress(std::nullopt);
        release();
        co_return;
    }
    if (!self) co_return;

    RenderVersion v;
    v.file = file;
    v.created = nowWholeSeconds();
    v.seconds = outcome.summary.seconds;
    v.withGraphics = outcome.withGraphics;
    v.editHash = RenderKeys::editHash(key);
    v.quality = quality;
    // Recorded first and then read again, because recording can push entries off the list, and
    // their movies mustn't be kept below.
    const std::vector<RenderVersion> kept = [&] {
        recordVersionFor(project, v, editBytes);
        return isCurrent(name) ? versions_ : VersionFiles::readVersions(renders);
    }();

    // Prune movies of latest-edit renders that no version lists any more; the one just made always stays,
    // and so do unfinished files of other renders (the lock keeps them from running now).
    QSet<QString> keep;
    for (const RenderVersion& k : kept) keep.insert(k.file);
    keep.insert(file);
    for (const QString& entry : QDir(renders).entryList(QDir::Files)) {
        // With edit-7.mp4 unlisted, option-8.mp4 and edit-9.mp4.part-1 in the folder, the first
        // and the last are deleted. A finished option movie isn't touched here.
        const bool staleMovie = entry.startsWith(u"edit-") && hasExtensionMp4(entry) && !keep.contains(entry);
        const bool unfinished = (entry.startsWith(u"edit-") || entry.startsWith(u"option-")) &&
                                entry.contains(QStringLiteral(".mp4.part-"));
        if (staleMovie || unfinished) QFile::remove(QDir(renders).filePath(entry));
    }

    // Another project may have been opened during the render; its published state must stay as it
    // is.
    if (isCurrent(name)) {
        setLatest(output);
        latestEdit_ = key;
        setLast(outcome.summary);
        // False when the edit has graphics to draw but the movie lacks them, so
        // refreshLatestGraphics() makes it again. An edit with nothing to draw counts as complete.
        setLatestIncludesGraphics(outcome.withGraphics || !outcome.graphicsDrawable);
    }
    log(QStringLiteral("done in ") + QString::fromStdString(decimalText(outcome.summary.renderSeconds)) +
        QStringLiteral(" s · ") + outcome.summary.detail);
    // Written after the movie is done and recorded, so a process that ends during the render
    // leaves the former key, and the unfinished work isn't adopted.
    FileOps::writeAtomically(keyFile, key);
    setProgress(std::nullopt);
    release();
}

// Versions

void Exporter::recordVersion(RenderVersion version, ProjectStore& store,
                             const std::optional<QByteArray>& edit) {
    recordVersionFor(Project::of(store), std::move(version), edit);
}

// Puts the version at the head of the list in place of one with the same edit hash, then trims the
// list, writes it and passes it on. The current project's list comes from memory, another's from
// disk.
void Exporter::recordVersionFor(const Project& project, RenderVersion version,
                                const std::optional<QByteArray>& edit) {
    const QString renders = project.renders();
    const bool current = isCurrent(project.name);
    std::vector<RenderVersion> list = current ? versions_ : VersionFiles::readVersions(renders);

    auto same = std::find_if(list.begin(), list.end(),
                             [&](const RenderVersion& v) { return v.editHash == version.editHash; });
    // A new render of the same edit keeps its number and summary: version 4 made again stays 4,
    // and its former movie is deleted below. Another edit takes the next number.
    version.number =
        same != list.end() && same->number ? *same->number : VersionFiles::nextVersionNumber(renders, list);
    version.summary = same != list.end() ? same->summary : std::nullopt;

    if (edit) {
        VersionFiles::writeEditFile(renders, *version.number, *edit);
        if (versionLink_) versionLink_->sendVersion(project.name, version, *version.number, *edit);
    }

    for (auto it = list.begin(); it != list.end();) {
        if (it->editHash == version.editHash) {
            // An adopted or re-recorded movie can be the very file of the old entry and must
            // survive it.
            if (it->file != version.file) removeVersionMovie(project.dir, renders, it->file);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    list.insert(list.begin(), version);
    while (list.size() > std::size_t(VersionFiles::maxVersions)) {
        if (list.back().file != version.file) removeVersionMovie(project.dir, renders, list.back().file);
        list.pop_back();
    }
    VersionFiles::writeVersions(list, renders);
    if (current) setVersions(list);
    if (versionLink_) versionLink_->sendVersions(project.name, list);
}

void Exporter::loadVersions(ProjectStore& store) {
    versionsStore_ = &store;
    versionsStoreName_ = store.name();
    const QString renders = VersionFiles::rendersDir(store.dir());
    versionsDir_ = renders;

    std::vector<RenderVersion> list;
    // Entries whose movie is gone are left out of the list shown; the file keeps them unless
    // numbers are assigned below.
    for (const RenderVersion& v : VersionFiles::readVersions(renders))
        if (QFileInfo::exists(QDir(renders).filePath(v.file))) list.push_back(v);

    const bool unnumbered =
        std::any_of(list.begin(), list.end(), [](const RenderVersion& v) { return !v.number; });
    if (unnumbered) {
        // Counts up from the greatest number, oldest entry first. For a list of none, 7, none with
        // the newest in front, the last gets 8, the first 9, and the next version will be 10.
        std::int64_t next = 0;
        for (const RenderVersion& v : list)
            if (v.number) next = std::max(next, *v.number);
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (!it->number) it->number = ++next;
        VersionFiles::writeVersions(list, renders);
        VersionFiles::writeNextVersion(next + 1, renders);
    }
    setVersions(list);

    // Give the newest latest-edit version its edit file back when the folder has none (older builds).
    QDir dir(renders);
    if (dir.exists()) {
        const QStringList names = dir.entryList(QDir::Files);
        if (std::any_of(names.begin(), names.end(),
                        [](const QString& n) { return n.endsWith(u".edit.json"); }))
            return;
    }
    // The list is newest first, so the first entry without a label is the newest latest-edit
    // version.
    auto newest =
        std::find_if(versions_.begin(), versions_.end(), [](const RenderVersion& v) { return !v.label; });
    if (newest == versions_.end() || !newest->number) return;
    bool ok = false;
    // The key file holds the edit it was made from, which is where the lost edit file comes from.
    const QByteArray keyFile = FileOps::readAll(dir.filePath(QStringLiteral("latest-edit.json")), &ok);
    if (!ok) return;
    VersionFiles::writeEditFile(renders, *newest->number, RenderKeys::editOfKeyFile(keyFile));
}

void Exporter::applyVersionSummary(const QString& summary, std::int64_t number, const QString& project) {
    if (isCurrent(project) && versionsDir_) {
        // An entry without a number matches none, since an empty optional never equals a value.
        auto it = std::find_if(versions_.begin(), versions_.end(),
                               [&](const RenderVersion& v) { return v.number == number; });
        if (it != versions_.end()) {
            // Changed in a copy, because setVersions() compares with versions_: altered in place,
            // the two would be equal and no signal sent.
            std::vector<RenderVersion> list = versions_;
            list[std::size_t(it - versions_.begin())].summary = summary;
            setVersions(list);
            VersionFiles::writeVersions(versions_, *versionsDir_);
            return;
        }
    }
    // The name comes from the server: it must name one folder of the projects root, nothing above it.
    if (!ProjectStore::isValidName(project)) return;
    // Reached too when the current project's list lacks the number. Nothing is created here:
    // without versions.json, a readable list and the number in it, the summary is dropped.
    const QString renders = VersionFiles::rendersDir(QDir(projectsRoot()).filePath(project));
    if (!QFileInfo::exists(QDir(renders).filePath(QStringLiteral("versions.json")))) return;
    const RenderVersion::List read = VersionFiles::readList(renders);
    if (read.versions.empty()) return;
    std::vector<RenderVersion> list = read.versions;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const RenderVersion& v) { return v.number == number; });
    if (it == list.end()) return;
    it->summary = summary;
    VersionFiles::writeVersions(list, renders);
}

}  // namespace kestrune
