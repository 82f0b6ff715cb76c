/*
 * Keeps one project in memory and in its folder: metadata, media clips, their analysis and the
 * edit. The constructor checks the name, makes the folder and loads it, after which setters change
 * memory and signal while save(), writeAnalysis() and writeEdit() put their parts on disk
 * atomically. An import claims a file name in the media folder, moves or copies the file onto it
 * (long copies on a small thread pool), adds a queued clip and normally saves and starts the
 * analysis. Store state belongs to the main thread; an import suspended during a copy has to check
 * that its store still exists. A JSON file that didn't read is moved aside before the first write
 * over it.
 */
#include "Kestrune/storage/ProjectStore.h"

#include <QCoro/QCoroFuture>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/FolderWatch.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "KestruneCore/document/ClipName.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/document/ISODate.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/WhiteSpace.h"

namespace kestrune {

namespace {

std::string utf8(const QString& s) {
    return s.toStdString();
}
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Ids of loaded, reserved and newly imported clips all come from the file path through this one
// rule, which lets them be compared with each other and with the ids in the analysis.
QString clipNameOf(const QString& path) {
    return qs(ClipAnalyzer::clipName(std::filesystem::path(path.toStdString())));
}

void report(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

struct CopyResult {
    bool ok = false;
    QString reason;  // for the diagnostic line
    QString why;     // for the person
};

// A copy on the copy pool: its stop flag and whether it may be stopped.
struct RunningCopy {
    // Atomic because the main thread sets it in stopImports() while a pool thread reads it during
    // the copy.
    std::atomic<bool> stop{false};
    // Set before the copy is handed to the pool and not changed afterwards, so the worker reads it
    // without a lock.
    bool stoppable = true;
};

// Copies under way (main thread only).
std::vector<std::shared_ptr<RunningCopy>>& runningCopies() {
    // The list and the worker share ownership of each entry, so the stop flag stays valid
    // whichever of them lets go first.
    static std::vector<std::shared_ptr<RunningCopy>> copies;
    return copies;
}

// Big copies run here, off the GUI thread; two at a time at most so that a batch of imports does not
// saturate the disk. The application's quit stops them and waits for them, so that none is cut off mid-way
// as the process ends.
QThreadPool& copyPool() {
    // Made on first use and never deleted, so no destructor waits for threads while statics are
    // being torn down. The quit connection is made in this one run, which is why the application
    // object has to exist before the first copy.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { ProjectStore::stopImports(); });
        return p;
    }();
    return *pool;
}

// Runs on a pool thread and touches no store. The tests before the copy exist to give each kind of
// failure its own words; the copy can still fail after they pass, for instance when the source
// vanishes in between.
CopyResult copyNow(const QString& from, const QString& to, const std::atomic<bool>& stop) {
    QFileInfo source(from);
    if (!source.exists()) return {false, from + QStringLiteral(": no such file"), QStringLiteral("it isn't there any more")};
    if (source.isDir()) return {false, from + QStringLiteral(": is a folder"), QStringLiteral("it's a folder")};
    // Opened only to learn the cause of a read failure, which goes into both messages.
    QFile probe(from);
    if (!probe.open(QIODevice::ReadOnly))
        return {false, from + QStringLiteral(": ") + probe.errorString(),
                QStringLiteral("it can't be read (%1)").arg(probe.errorString())};
    probe.close();
    if (!FileOps::copyFile(from, to, nullptr, &stop)) {
        // Asked before the disk is blamed, since a stopped copy also comes back as a failure.
        if (stop.load())
            return {false, QStringLiteral("the copy of ") + from + QStringLiteral(" was stopped as the program quit"),
                    QStringLiteral("the program quit before it was copied")};
        // An estimate made after the failure: with a 2 GB source and 500 MB left, the message
        // speaks of lack of room. An unknown amount of free space, given as a negative number,
        // falls to the general message.
        const QStorageInfo disk(QFileInfo(to).absolutePath());
        const bool full = disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < source.size();
        return {false, QStringLiteral("couldn't copy ") + from + QStringLiteral(" to ") + to,
                full ? QStringLiteral("there isn't enough room on the disk for it")
                     : QStringLiteral("it couldn't be copied into the video's folder")};
    }
    return {true, {}, {}};
}

// Only the empty file that claimed the name is removed.
void removeClaim(const QString& destination) {
    // size() is 0 for a missing file as well, and both size() and isFile() look through links, so
    // all three tests are needed to recognise a plain empty file.
    const QFileInfo claim(destination);
    if (claim.size() == 0 && claim.isFile() && !claim.isSymLink()) QFile::remove(destination);
}

// Copies `from` to the claimed `to` on the copy pool. A move (`removeSource`, a file the program made that
// nothing else keeps) is never stopped; a copy of the user's file is stopped at quit, and then takes its claim
// along.
QCoro::Task<CopyResult> copyOnWorker(QString from, QString to, bool removeSource) {
    // QPromise can only be moved, so a shared pointer holds it for the closure to copy. The paths
    // are taken by value because the coroutine goes on after its caller's arguments may be gone.
    auto promise = std::make_shared<QPromise<CopyResult>>();
    QFuture<CopyResult> future = promise->future();
    promise->start();
    auto running = std::make_shared<RunningCopy>();
    running->stoppable = !removeSource;
    // Registered before the pool gets the work, so that a quit finds every copy that is waiting or
    // running.
    runningCopies().push_back(running);
    copyPool().start([promise, running, from, to, removeSource] {
        // A move is given this flag, which nothing sets, so stopImports() waits for it to finish
        // instead of cutting it short.
        static const std::atomic<bool> never{false};
        CopyResult result = copyNow(from, to, running->stoppable ? running->stop : never);
        // The source goes only after a complete copy; a failed move leaves the file where it was.
        if (result.ok && removeSource) QFile::remove(from);
        // Done on the worker, because at quit the event loop may no longer resume the waiting
        // coroutine. For other failures importFileImpl removes the claim.
        if (!result.ok && running->stop.load()) removeClaim(to);
        promise->addResult(result);
        promise->finish();
    });
    // The coroutine resumes through the event loop of the thread that awaited, which keeps the
    // list of running copies on the main thread.
    CopyResult result = co_await future;
    std::erase(runningCopies(), running);
    co_return result;
}

// Claims "<start><n><suffix>" in the folder by making it, exclusively; the next number when the name is
// taken. The path, or an empty string when no name could be made.
QString claimName(const QString& folder, const QString& start, qsizetype n, const QString& suffix) {
    // Tries up to 1000 numbers. With start "photo-", n 3 and suffix ".jpg" it tries photo-3.jpg,
    // then photo-4.jpg, and so on. Creating the file is the test, so two callers can't both get
    // the same name.
    for (qsizetype k = n; k < n + 1000; ++k) {
        const QString path = QDir(folder).filePath(start + QString::number(k) + suffix);
        if (FileOps::createExclusively(path)) return path;
        // exists() follows links and denies a dangling one, which still occupies the name; the
        // link test makes that a clash too, and the next number is tried.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return {};  // not a clash: the folder fails
    }
    return {};
}

// The file name without its extension and the extension ("" when the name has none).
std::pair<QString, QString> splitExtension(const QString& name) {
    // The last dot decides: "a.b.mp4" gives "a.b" and "mp4". A dot in first place starts a hidden
    // name, so ".notes" has no extension.
    int dot = name.lastIndexOf(u'.');
    if (dot <= 0) return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

// A prefix or extension handed in by a caller becomes part of a file name: no path separators in it.
QString fileNamePart(QString text) {
    // "a/b" becomes "ab". Dots stay, which does no harm to a prefix: the callers append a hyphen
    // and a number, so ".." can't end up naming the parent folder.
    text.remove(u'/');
    text.remove(u'\\');
    text.remove(QChar(0));
    return text;
}

}  // namespace

// Store

bool ProjectStore::isValidName(const QString& name) {
    // The name is joined to the projects root as one path component; separators or dot names would
    // lead to some other folder.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(0));
}

// With a name that can't be a folder the store still exists, but only in memory: dir_ stays empty,
// nothing is loaded, and the writing methods and imports test valid_ first. The dates start as now
// and are replaced when project.json reads.
ProjectStore::ProjectStore(const QString& name, QObject* parent) : QObject(parent), name_(name) {
    created_ = updated_ = QDateTime::currentDateTimeUtc();
    valid_ = isValidName(name);
    if (!valid_) {
        report(QStringLiteral("kestrune: \"") + name +
               QStringLiteral("\" can't name a project folder; ignored"));
        return;
    }
    dir_ = QDir(projectsRoot()).filePath(name);
    // Makes the project folder along with the media folder in it, so merely constructing a store
    // for a new name creates its folder.
    QDir().mkpath(mediaDir());
    load();
}

ProjectStore::~ProjectStore() = default;

// Empty without a project folder, like the three paths below; otherwise the result would be
// "/media" at the root of the file system.
QString ProjectStore::mediaDir() const {
    return dir_.isEmpty() ? QString() : dir_ + QStringLiteral("/media");
}
QString ProjectStore::projectFilePath() const {
    return dir_.isEmpty() ? QString() : dir_ + QStringLiteral("/project.json");
}
QString ProjectStore::analysisFilePath() const {
    return dir_.isEmpty() ? QString() : dir_ + QStringLiteral("/analysis.json");
}
QString ProjectStore::editFilePath() const {
    return dir_.isEmpty() ? QString() : dir_ + QStringLiteral("/edit.json");
}

// Reads the analysis before the media, because a clip's first status depends on whether it has a
// record. Each JSON file has its own try block, so one that doesn't read costs nothing of the
// other. No signals are sent, as this runs inside the constructor.
void ProjectStore::load() {
    // analysis.json
    if (QFileInfo::exists(analysisFilePath())) {
        bool ok = false;
        QByteArray bytes = FileOps::readAll(analysisFilePath(), &ok);
        try {
            if (!ok) throw std::runtime_error("unreadable");
            analysis_ = ProjectAnalysis::parse(std::string_view(bytes.constData(), bytes.size()));
        } catch (const std::exception& e) {
            // The path is only remembered here; clearUnreadable() moves the file aside when the
            // first write is about to replace it, so just opening a project changes neither JSON
            // file.
            unreadableAnalysisFile_ = analysisFilePath();
            report(QStringLiteral("kestrune: analysis.json of ") + name_ + QStringLiteral(" doesn't read (") +
                   QString::fromUtf8(e.what()) +
                   QStringLiteral("); its clips will be analysed again and the file kept aside"));
        }
    }
    // project.json
    if (QFileInfo::exists(projectFilePath())) {
        bool ok = false;
        QByteArray bytes = FileOps::readAll(projectFilePath(), &ok);
        try {
            if (!ok) throw std::runtime_error("unreadable");
            // The whole record is read before any member is assigned, so a file that fails halfway
            // leaves pure defaults and no mixture.
            Meta meta = Meta::read(JSONReader::parse(std::string_view(bytes.constData(), bytes.size())));
            title_ = meta.title;
            created_ = meta.created;
            updated_ = meta.updated;
            settings_ = meta.settings.value_or(VideoSettings());
            credits_ = meta.credits.value_or(Credits());
        } catch (const std::exception& e) {
            unreadableProjectFile_ = projectFilePath();
            report(QStringLiteral("kestrune: project.json of ") + name_ + QStringLiteral(" doesn't read (") +
                   QString::fromUtf8(e.what()) +
                   QStringLiteral("); opened with defaults, the file is kept aside"));
        }
    }
    // media: only what lies in the project folder. A media folder or a file that is a link leading out of
    // it (an outside tool's) is no clip: the tools would read it and a removal would delete it.
    QStringList entries;
    if (FileOps::liesIn(mediaDir(), dir_)) {
        // Hidden and System bring in dot files and broken links as well, so that the filters below
        // get to see them.
        entries = QDir(mediaDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Unsorted);
    } else {
        report(QStringLiteral("kestrune: the media folder of ") + name_ + QStringLiteral(" leads out of it; no clips"));
    }
    // An import that never finished leaves its temporary beside the empty file that claimed its name: both go
    // when the program that wrote them has ended (killed or crashed mid-copy). Neither is ever a clip; the
    // claim of a copy still under way (another window, another program) stays for it to fill.
    QSet<QString> temporaries, claims;
    for (const QString& entry : std::as_const(entries)) {
        const QString target = FileOps::temporaryTarget(entry);
        if (target.isEmpty()) continue;
        temporaries.insert(entry);
        claims.insert(target);
        // When the temporary isn't removed, its claim stays on disk too; both are merely kept out
        // of the clip list further down.
        if (!FileOps::removeUnfinishedTemporary(QDir(mediaDir()).filePath(entry))) continue;
        report(QStringLiteral("kestrune: removed ") + entry + QStringLiteral(", a copy into the media of ") +
               name_ + QStringLiteral(" that never finished"));
        removeClaim(QDir(mediaDir()).filePath(target));
    }
    // An empty a.mp4 with a temporary beside it is dropped, and so is a claim deleted just above,
    // which no longer exists. An empty file without a temporary stays, as does a claimed name that
    // already holds bytes.
    entries.removeIf([&](const QString& entry) {
        if (temporaries.contains(entry)) return true;
        const QFileInfo file(QDir(mediaDir()).filePath(entry));
        return claims.contains(entry) && !file.isSymLink() && (!file.exists() || file.size() == 0);
    });
    entries.removeIf([this](const QString& entry) {
        if (FileOps::liesIn(QDir(mediaDir()).filePath(entry), dir_)) return false;
        report(QStringLiteral("kestrune: ") + entry + QStringLiteral(" in the media of ") + name_ +
               QStringLiteral(" leads out of the project; not a clip"));
        return true;
    });
    // Sorting by UTF-8 bytes gives the clips the same order on each start, whatever the folder
    // listing or the locale.
    std::sort(entries.begin(), entries.end(),
              [](const QString& a, const QString& b) { return a.toStdString() < b.toStdString(); });
    for (const QString& entry : entries) {
        ImportedClip clip;
        clip.file = QDir(mediaDir()).filePath(entry);
        clip.id = clipNameOf(clip.file);
        std::string id = utf8(clip.id);
        // A clip with a record starts as done, the others as queued. A record whose media file is
        // gone stays in the analysis but makes no clip.
        bool analysed = std::any_of(analysis_.clips.begin(), analysis_.clips.end(),
                                    [&](const ClipAnalysis& a) { return a.id == id; });
        clip.status = analysed ? ClipStatus::done() : ClipStatus::queued();
        clips_.append(clip);
    }
}

// This setter and those below signal only a real change and don't write to disk; the new value
// lasts once save() follows.
void ProjectStore::setTitle(const QString& title) {
    if (title_ == title) return;
    title_ = title;
    emit titleChanged();
}

void ProjectStore::setSettings(const VideoSettings& settings) {
    if (settings_ == settings) return;
    settings_ = settings;
    emit settingsChanged();
}

void ProjectStore::setCredits(const Credits& credits) {
    if (credits_ == credits) return;
    credits_ = credits;
    emit creditsChanged();
}

void ProjectStore::setImporting(int value) {
    if (importing_ == value) return;
    importing_ = value;
    emit importingChanged();
}

void ProjectStore::setUpdated(const QDateTime& time) {
    if (updated_ == time) return;
    updated_ = time;
    emit updatedChanged();
}

// Tells whether the file may be written now. An empty path means that it read well or was dealt
// with before.
bool ProjectStore::clearUnreadable(QString& unreadablePath, const char* what) {
    if (unreadablePath.isEmpty()) return true;
    // The file has gone in the meantime, so there is nothing to keep. A dangling link still counts
    // as present.
    if (!QFileInfo::exists(unreadablePath) && !QFileInfo(unreadablePath).isSymLink()) {
        unreadablePath.clear();
        return true;
    }
    QString kept = FileOps::keepAside(unreadablePath);
    if (kept.isEmpty()) {
        report(QStringLiteral("kestrune: ") + QString::fromLatin1(what) + QStringLiteral(" of ") + name_ +
               QStringLiteral(" didn't read and couldn't be kept aside; not writing over it"));
        return false;
    }
    report(QStringLiteral("kestrune: ") + QString::fromLatin1(what) + QStringLiteral(" of ") + name_ +
           QStringLiteral(" didn't read; kept it as ") + QFileInfo(kept).fileName());
    // Forgotten once kept, or the next save would move aside the good file that this one is about
    // to write.
    unreadablePath.clear();
    return true;
}

// The server link gets the metadata even when the file couldn't be written or the project has no
// folder, as memory holds the current values either way.
void ProjectStore::save() {
    setUpdated(QDateTime::currentDateTimeUtc());
    if (valid_) {
        Meta meta{title_, created_, updated_, settings_,
                  credits_.isEmpty() ? std::nullopt : std::optional<Credits>(credits_)};
        // Encoded before the disk is touched: if a number can't be written, the old file is
        // neither moved aside nor replaced.
        std::optional<std::string> text;
        try {
            text = encoder.encode(meta);
        } catch (const std::exception&) {
        }
        QString error;
        if (!text) {
            error = QStringLiteral("a setting holds a number that is not finite");
        } else if (!clearUnreadable(unreadableProjectFile_, "project.json")) {
            error = QStringLiteral("the old project.json didn't read and couldn't be kept aside");
        } else if (!FileOps::writeAtomically(projectFilePath(), QByteArray::fromStdString(*text), &error)) {
            report(QStringLiteral("kestrune: project.json of ") + name_ + QStringLiteral(" wasn't saved: ") + error);
            // An empty text means success to setWriteProblem(), so a failure without a cause needs
            // words of its own.
            if (error.isEmpty()) error = QStringLiteral("the disk refused it");
        }
        // After a successful write the empty error clears an earlier problem.
        setWriteProblem(false, error);
    }
    if (auto* link = AppServices::shared().serverLink) link->sendMeta(*this);
}

QString ProjectStore::saveProblem() const {
    const auto sentence = [](QString text) {
        if (!text.endsWith(u'.')) text += u'.';
        return text;
    };
    QStringList lines;
    if (!projectWriteProblem_.isEmpty())
        lines.append(sentence(QStringLiteral("This video's name and settings weren't saved: ") + projectWriteProblem_));
    if (!analysisWriteProblem_.isEmpty())
        lines.append(sentence(QStringLiteral("The analysis of its clips wasn't saved: ") + analysisWriteProblem_));
    return lines.join(u' ');
}

// The two files have separate slots, so a good save of one doesn't hide the failure of the other.
void ProjectStore::setWriteProblem(bool analysis, const QString& problem) {
    QString& slot = analysis ? analysisWriteProblem_ : projectWriteProblem_;
    if (slot == problem) return;
    slot = problem;
    emit saveProblemChanged();
}

// Repeats only the writes that failed last; each one updates its own slot, so a success clears the
// message.
void ProjectStore::saveAgain() {
    if (!projectWriteProblem_.isEmpty()) save();
    if (!analysisWriteProblem_.isEmpty()) writeAnalysis();
}

// Takes a title from the text only while the project still has the untitled name, so a chosen
// title is never overwritten. The save happens in both cases.
void ProjectStore::adoptTitle(const QString& text) {
    if (title_ == untitled) {
        std::string raw = utf8(text);
        QString trimmed = qs(std::string(WhiteSpace::trim(raw)));
        // Count user-perceived characters.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
        // Counts graphemes, while cutAt is the matching UTF-16 position after the 40th, so an
        // emoji made of several units isn't split. 42 characters stay whole; 43 become the first
        // 40 and an ellipsis, since cutting one or two characters would gain next to nothing.
        int count = 0;
        int cutAt = -1;
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
            ++count;
            if (count == 40) cutAt = int(at);
        }
        setTitle(count >= 43 ? trimmed.left(cutAt) + QStringLiteral("…") : trimmed);
    }
    save();
}

// Media and clips

QList<ImportedClip> ProjectStore::queuedClips() const {
    // Gives copies, so the caller can change statuses while it walks the list.
    QList<ImportedClip> out;
    for (const ImportedClip& clip : clips_)
        if (clip.status.state == ClipStatus::State::queued) out.append(clip);
    return out;
}

// An id without a clip is ignored, as happens when a clip is removed before its result arrives.
void ProjectStore::setClipStatus(const QString& id, const ClipStatus& status) {
    for (ImportedClip& clip : clips_) {
        if (clip.id != id) continue;
        if (clip.status != status) {
            clip.status = status;
            emit clipsChanged();
        }
        return;
    }
}

// A name is free only if the disk, the imports under way and the clip ids all leave it free. The
// id is tested apart from the name because analysis and edit refer to clips by id, and different
// file names might give the same one.
QString ProjectStore::uniqueMediaURL(const QString& fileName) const {
    const QDir media(mediaDir());
    const auto [base, ext] = splitExtension(fileName);
    auto taken = [&](const QString& name) {
        const QString path = media.filePath(name);
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink() || reservedNames_.contains(name))
            return true;
        const QString id = clipNameOf(path);
        if (reservedIds_.contains(id)) return true;
        return std::any_of(clips_.begin(), clips_.end(), [&](const ImportedClip& c) { return c.id == id; });
    };
    QString name = fileName;
    // With take.mp4 in use the next tries are take-2.mp4 and take-3.mp4.
    for (int n = 2; taken(name); ++n) name = base + u'-' + QString::number(n) + u'.' + ext;
    return media.filePath(name);
}

// The line goes to stderr with its paths; the signal carries just the file name and a reason
// worded for the person.
void ProjectStore::failImport(const QString& path, const QString& line, const QString& why) {
    report(line);
    emit importFailed(QFileInfo(path).fileName(), why);
}

QCoro::Task<std::optional<ImportedClip>> ProjectStore::importFile(QString path, bool move) {
    return importFileImpl(std::move(path), move, true);
}

QCoro::Task<std::optional<ImportedClip>> ProjectStore::importFileImpl(QString path, bool move,
                                                                      bool saveAndAnalyse) {
    if (!valid_) {
        failImport(path, QStringLiteral("import failed: the project \"") + name_ + QStringLiteral("\" has no folder"),
                   QStringLiteral("this video has no folder"));
        co_return std::nullopt;
    }
    // The store can be destroyed while a copy is awaited, and the coroutine goes on without it.
    QPointer<ProjectStore> self(this);
    QDir().mkpath(mediaDir());
    if (!FileOps::liesIn(mediaDir(), dir_)) {
        failImport(path, QStringLiteral("import failed: the media folder of ") + name_ + QStringLiteral(" leads out of it"),
                   QStringLiteral("the video's media folder leads out of its folder"));
        co_return std::nullopt;
    }
    // The name in media is claimed by making it: an outside program writing there at the same moment gets
    // another one, and the import never replaces a file it did not make.
    QString destination = uniqueMediaURL(QFileInfo(path).fileName());
    // An outside program may take the name between the search and the claim, so each refusal
    // starts a new search. The import gives up at the 101st refusal, which points to a folder that
    // takes no files.
    for (int attempt = 0; !FileOps::createExclusively(destination); ++attempt) {
        if (attempt == 100) {
            failImport(path, QStringLiteral("import failed: couldn't make a file in ") + mediaDir(),
                       QStringLiteral("no file could be made in the video's media folder"));
            co_return std::nullopt;
        }
        destination = uniqueMediaURL(QFileInfo(path).fileName());
    }
    const QString destinationName = QFileInfo(destination).fileName();
    const QString id = clipNameOf(destination);
    // The claimed file guards the name on disk, but the clip isn't in clips_ until the copy ends;
    // the reserved id keeps a second import from choosing the same id meanwhile.
    reservedNames_.insert(destinationName);
    reservedIds_.insert(id);
    setImporting(importing_ + 1);

    CopyResult result;
    if (move) {
        std::error_code ec;
        QDir().mkpath(mediaDir());
        // Within one file system the rename puts the file in place of the empty claim in a single
        // step. The error code form is used so that failures come back as values.
        std::filesystem::rename(path.toStdString(), destination.toStdString(), ec);
        if (!ec) {
            result.ok = true;
        } else if (ec == std::errc::cross_device_link) {
            // rename can't cross file systems, so the file is copied on the pool and its source
            // deleted afterwards.
            result = co_await copyOnWorker(path, destination, true);
        } else {
            result.reason = path + QStringLiteral(": ") + QString::fromStdString(ec.message());
            result.why = QStringLiteral("it couldn't be moved into the video's folder (%1)")
                             .arg(QString::fromStdString(ec.message()));
        }
    } else {
        result = co_await copyOnWorker(path, destination, false);
    }
    // Must stay ahead of every use of a member after the await.
    if (!self) co_return std::nullopt;  // the store went away meanwhile; the file waits in media

    // There is no suspension between releasing the id and adding the clip, so no other import can
    // slip in and take it.
    reservedNames_.remove(destinationName);
    reservedIds_.remove(id);
    std::optional<ImportedClip> clip;
    if (!result.ok) {
        // Leaves no empty file behind to be taken for a clip at the next load. After a stopped
        // copy the worker has already removed it, and then this does nothing.
        removeClaim(destination);
        failImport(path, QStringLiteral("import failed: ") + result.reason, result.why);
    } else {
        clip = ImportedClip{id, destination, ClipStatus::queued()};
        clips_.append(*clip);
        emit clipsChanged();
    }
    // Lowered after the clip is added, so isPristine() can't see a project with neither an import
    // nor a clip in between.
    setImporting(importing_ - 1);
    // importPickerItems passes false and starts the analysis once, after its whole batch.
    if (clip && saveAndAnalyse) {
        save();
        if (auto* runner = AppServices::shared().analysis) runner->start(*this);
    }
    // A copy with the queued status; later changes of status reach only the entry in clips_.
    co_return clip;
}

QCoro::Task<std::optional<ImportedClip>> ProjectStore::importData(QByteArray bytes, QString prefix,
                                                                  QString ext) {
    prefix = fileNamePart(prefix);
    ext = fileNamePart(ext);
    const QString start = prefix + u'-';
    // The next number is one more than the count of clips with this prefix: photo-1 and photo-2
    // lead to photo-3. If photo-1 was removed, the count is 1 and photo-2 comes up again, which
    // uniqueMediaURL then turns into photo-2-2.
    const auto n = std::count_if(clips_.begin(), clips_.end(),
                                 [&](const ImportedClip& c) { return c.id.startsWith(start); });
    const QString temp = FileOps::privateTempDir();
    if (temp.isEmpty()) co_return std::nullopt;
    // The name is claimed before it is written: another import under way may hold the next number still.
    const QString path = claimName(temp, start, n + 1, u'.' + ext);
    if (path.isEmpty()) co_return std::nullopt;
    QString error;
    // Writes over the empty claim; on failure the claim is deleted, so the number is free again.
    if (!FileOps::writeAtomically(path, bytes, &error)) {
        report(QStringLiteral("import failed: ") + error);
        QFile::remove(path);
        co_return std::nullopt;
    }
    // Imported as a move, so the temporary file doesn't stay behind after a success.
    co_return co_await importFileImpl(path, true, true);
}

// Gives a file the program made the next name of its prefix, in the folder where it lies, and then
// moves it in. With prefix "voice" and no such clips, out.wav is renamed to voice-1.wav first.
QCoro::Task<std::optional<ImportedClip>> ProjectStore::importMadeFile(QString path, QString prefix) {
    prefix = fileNamePart(prefix);
    const QString start = prefix + u'-';
    const auto n = std::count_if(clips_.begin(), clips_.end(),
                                 [&](const ImportedClip& c) { return c.id.startsWith(start); });
    const QFileInfo info(path);
    const QString ext = splitExtension(info.fileName()).second;
    const QString suffix = ext.isEmpty() ? QString() : u'.' + ext;
    QString destination = info.absoluteFilePath();
    // A file that already has the next name is moved in as it is. Otherwise the new name is claimed first,
    // so that a take still on its way into the project (a copy from another file system) is never replaced.
    const QString next = info.dir().filePath(start + QString::number(n + 1) + suffix);
    if (QFileInfo(next).absoluteFilePath() != destination) {
        // Renaming is optional: if no name can be claimed or the rename fails, the file is
        // imported under the name it has.
        const QString claimed = claimName(info.absolutePath(), start, n + 1, suffix);
        if (!claimed.isEmpty()) {
            std::error_code ec;
            std::filesystem::rename(QFile::encodeName(path).toStdString(), QFile::encodeName(claimed).toStdString(), ec);
            if (!ec) {
                destination = claimed;
            } else {
                // The rename didn't fill the claim, so the empty file is taken away again.
                QFile::remove(claimed);
            }
        }
    }
    co_return co_await importFileImpl(destination, true, true);
}

// Copies instead of moving, because the picked file stays the user's.
QCoro::Task<std::optional<ImportedClip>> ProjectStore::importPickerItem(QString path) {
    return importFileImpl(std::move(path), false, true);
}

QCoro::Task<void> ProjectStore::importPickerItems(QStringList paths) {
    QPointer<ProjectStore> self(this);
    // Counts the whole batch at once so that the number doesn't drop to zero between files. With
    // three paths it is 3, rises to 4 while the first is copied, then falls to 2 after it, and
    // ends at 0.
    setImporting(importing_ + int(paths.size()));
    for (const QString& path : paths) {
        co_await importFileImpl(path, false, false);
        // Without the store the remaining files are left alone.
        if (!self) co_return;
        setImporting(importing_ - 1);
    }
    if (auto* runner = AppServices::shared().analysis) runner->start(*this);
}

// Returns early when nothing runs, which also avoids creating the pool at quit. Otherwise it
// blocks the calling thread until the pool is empty: copies of user files see their flag and stop,
// moves run to their end.
void ProjectStore::stopImports() {
    if (runningCopies().empty()) return;
    for (const auto& copy : runningCopies()) copy->stop.store(true);
    copyPool().waitForDone();
}

// Removes the file, the clip and its analysis record, and writes the analysis. The edit is left as
// it is, even if it mentions the clip.
void ProjectStore::removeClip(const QString& id) {
    auto it = std::find_if(clips_.begin(), clips_.end(), [&](const ImportedClip& c) { return c.id == id; });
    if (it == clips_.end()) return;
    // The name itself is removed (a link, never what it points to), and only in a media folder of the project.
    if (FileOps::liesIn(QFileInfo(it->file).path(), dir_)) QFile::remove(it->file);
    clips_.erase(it);
    emit clipsChanged();
    const std::string key = utf8(id);
    std::erase_if(analysis_.clips, [&](const ClipAnalysis& a) { return a.id == key; });
    emit analysisChanged();
    writeAnalysis();
}

// Edit and analysis files

void ProjectStore::writeAnalysis() {
    if (!valid_) return;
    // Same order as in save(): encode, keep an unreadable file aside, then write, so a failure at
    // one step leaves the old file in place.
    std::optional<std::string> text;
    try {
        text = analysis_.text();
    } catch (const std::exception&) {
        setWriteProblem(true, QStringLiteral("a record holds a number that is not finite"));
        return;
    }
    if (!clearUnreadable(unreadableAnalysisFile_, "analysis.json")) {
        setWriteProblem(true, QStringLiteral("the old analysis.json didn't read and couldn't be kept aside"));
        return;
    }
    QString error;
    if (!FileOps::writeAtomically(analysisFilePath(), QByteArray::fromStdString(*text), &error)) {
        report(QStringLiteral("kestrune: analysis.json of ") + name_ + QStringLiteral(" wasn't saved: ") + error);
        if (error.isEmpty()) error = QStringLiteral("the disk refused it");
    }
    setWriteProblem(true, error);
}

void ProjectStore::addAnalysis(const ClipAnalysis& record) {
    auto& list = analysis_.clips;
    // A new record replaces the one with the same id, so analysing a clip again leaves no
    // duplicate. Sorting by id makes the file independent of the order in which analyses finish.
    std::erase_if(list, [&](const ClipAnalysis& a) { return a.id == record.id; });
    list.push_back(record);
    std::stable_sort(list.begin(), list.end(),
                     [](const ClipAnalysis& a, const ClipAnalysis& b) { return a.id < b.id; });
    emit analysisChanged();
    writeAnalysis();
    // The clip counts as done even if the file couldn't be written, since the record is in memory;
    // saveProblem() tells of the failed write.
    setClipStatus(qs(record.id), ClipStatus::done());
    if (auto* link = AppServices::shared().serverLink) link->sendBundle();
}

std::optional<ClipAnalysis> ProjectStore::clipAnalysis(const QString& id) const {
    const std::string key = utf8(id);
    for (const ClipAnalysis& a : analysis_.clips)
        if (a.id == key) return a;
    return std::nullopt;
}

// Returns true only once the new edit is on disk. On a refusal the reason goes to why, which may
// be null.
bool ProjectStore::writeEdit(const nlohmann::json& object, QString* why) {
    const auto refuse = [why](const QString& reason) {
        if (why) *why = reason;
        return false;
    };
    if (!valid_) return refuse(QStringLiteral("the project can't be opened"));
    if (!object.is_object()) return refuse(QStringLiteral("the edit is not a JSON object"));
    std::string text;
    try {
        JSONWriter w;
        w.value(object);
        text = w.take();
    } catch (const std::exception&) {
        return refuse(QStringLiteral("the edit holds a number that is not finite"));
    }
    const QByteArray bytes = QByteArray::fromStdString(text);
    // Announced before the write, so that the watch already knows these bytes as the program's own
    // when the change shows up in the folder.
    FolderWatch::shared().recordOwnEdit(name_, bytes);
    QString error;
    // In the cause handed back, the path of the edit is replaced before that of the folder, which
    // is its beginning; the other way round the folder's name would remain in front of edit.json.
    if (!FileOps::writeAtomically(editFilePath(), bytes, &error)) {
        // The edit on disk stays as it was: nothing changed, nothing to render.
        report(QStringLiteral("kestrune: the edit of ") + name_ + QStringLiteral(" wasn't saved: ") + error);
        // Whoever asked hears the cause without the folders of this computer.
        return refuse(error.replace(editFilePath(), QStringLiteral("edit.json")).replace(dir_, name_));
    }
    // Raised only after a successful write, so a new revision means new content on disk.
    ++editRevision_;
    emit editRevisionChanged();
    // The render starts from the event loop, after the caller has finished its own work. With the
    // store as context, the call is dropped if the store is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (auto* queue = AppServices::shared().renderQueue) queue->renderLatest(*this);
    });
    return true;
}

bool ProjectStore::writeEdit(const QJsonObject& object, QString* why) {
    // Passes through text so that both overloads share one set of checks and one way of writing.
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    nlohmann::json json;
    try {
        json = JSONReader::parse(std::string_view(text.constData(), text.size()));
    } catch (const std::exception&) {
        if (why) *why = QStringLiteral("the edit doesn't read as JSON");
        return false;
    }
    return writeEdit(json, why);
}

// Throws for a missing file and, with a different error code, for one that can't be read; errors
// of the parser pass through. Callers that only want to know whether an edit exists use hasEdit().
EditDocument ProjectStore::loadEdit() const {
    if (!valid_ || !QFileInfo::exists(editFilePath()))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "edit.json of " + utf8(name_));
    // Only a regular file of a bounded size: outside tools write this folder, and a pipe would block.
    bool ok = false;
    QString error;
    const QByteArray bytes = FileOps::readAll(editFilePath(), &ok, &error);
    if (!ok)
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "edit.json of " + utf8(name_) + ": " + utf8(error));
    return decodeEdit(bytes);
}

// The suggestions go into the returned document only, and edit.json stays unchanged. A rotation
// set in the edit wins over the suggestion.
EditDocument ProjectStore::decodeEdit(const QByteArray& bytes) const {
    EditDocument doc = EditDocument::parse(std::string_view(bytes.constData(), bytes.size()));
    // Fill in the rotation that the analysis suggests for clips whose rotation the edit leaves open.
    for (const ClipAnalysis& record : analysis_.clips) {
        if (!record.orientation || record.orientation->suggestedExtraRotation == 0) continue;
        auto it = doc.clips.find(record.id);
        if (it != doc.clips.end() && it->second.rotate) continue;
        // The index operator adds an entry for a clip that the edit doesn't mention, so a
        // suggested 90 reaches that clip too.
        doc.clips[record.id].rotate = record.orientation->suggestedExtraRotation;
    }
    return doc;
}

// Tests presence only; an edit that doesn't parse counts as well.
bool ProjectStore::hasEdit() const {
    return valid_ && QFileInfo::exists(editFilePath());
}

QMap<QString, QString> ProjectStore::clipFiles() const {
    QMap<QString, QString> files;
    // If two clips share an id, the first in the list is the one given.
    for (const ImportedClip& clip : clips_)
        if (!files.contains(clip.id)) files.insert(clip.id, clip.file);
    return files;
}

// A project counts as untouched only without clips, running imports, edit or title of its own.
// ProjectLibrary deletes pristine projects, so a wrong yes here can cost the user work.
bool ProjectStore::isPristine() const {
    if (!clips_.isEmpty() || importing_ != 0 || hasEdit() || title_ != untitled) return false;
    VideoSettings settings = settings_;
    // The style is left out of the comparison: having picked one doesn't make a project touched,
    // while any other setting that differs from the defaults does.
    settings.style.reset();
    if (settings != VideoSettings()) return false;
    // A file that did not read holds the user's work: such a project is not untouched.
    return unreadableProjectFile_.isEmpty() && unreadableAnalysisFile_.isEmpty();
}

}  // namespace kestrune
