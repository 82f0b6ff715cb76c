/*
 * Lets outside tools edit videos through files: it polls each project's edit.json, submits changes
 * to the set_edit tool and writes the outcome beside the edit. start() records what is on disk,
 * then the timer drives tick(), scan(), runCheck() and applyFolderEdit(), with rejectFolderEdit()
 * on failure. known_ holds the hash last dealt with per project, lastGood_ the bytes to restore,
 * and busy_ keeps a project under check out of further scans. Large edits are read on worker
 * threads, while the shared state is touched outside them. The coroutines test a QPointer after
 * waiting, because the watch may be gone by then.
 */
#include "Kestrune/storage/FolderWatch.h"

#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/ServerToolCall.h"

#include <QCoro/QCoroFuture>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>

#include <sys/stat.h>

namespace kestrune {

namespace {

const QString editFile = QStringLiteral("edit.json");
const QString statusFile = QStringLiteral("edit-status.json");
const QString rejectedFile = QStringLiteral("edit.rejected.json");

// UTC with whole seconds, so the text ends in Z and does not depend on the computer's time zone.
QString now() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// Valid JSON that is not an object, such as [1, 2], gives nullopt just like a syntax error or
// empty input.
std::optional<QJsonObject> parseObject(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// Only a missing key gives the fallback; a key that is present with null keeps its null.
QJsonValue memberOr(const QJsonObject& object, const QString& key, const QJsonValue& fallback) {
    return object.contains(key) ? object.value(key) : fallback;
}

// A file of a project folder, read only when it is a regular file that lies in the folder: a link to
// somewhere else, a pipe or a device is not read.
QByteArray readProjectFile(const QString& projectFolder, const QString& relative, bool* ok) {
    return FileOps::readInFolder(QDir(projectFolder).filePath(relative), projectFolder, ok);
}

// Size, change time and file of a path: any write by another program changes it.
struct Stamp {
    // All three at -1 stand for a path that could not be examined. No real file has a negative
    // size, so comparing with Stamp{} tells the two apart.
    qint64 size = -1;
    qint64 modified = -1;
    qint64 inode = -1;
    bool operator==(const Stamp&) const = default;
};

// lstat describes a link itself, not its target. The time is held in nanoseconds, so 2 s and 5 ns
// becomes 2000000005 and two quick writes of equal size can still differ. The inode catches a file
// replaced by another one.
Stamp stampOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ino)};
}

// A title as one cell of the projects table: line breaks and other control characters become spaces.
QString tableText(QString text) {
    // A line break inside a title would end its table row early, so "A", a newline and "B" comes
    // out as "A B".
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

void reportFailedWrite(const QString& what, const QString& error) {
    std::fprintf(stderr, "kestrune: couldn't write %s: %s\n", what.toLocal8Bit().constData(),
                 error.toLocal8Bit().constData());
}

// The entries of `renders/versions.json` when it reads as a list of versions (each an object that names
// its movie file); nothing otherwise.
int versionCount(const QString& projectFolder) {
    bool ok = false;
    const QByteArray bytes = readProjectFile(projectFolder, QStringLiteral("renders/versions.json"), &ok);
    if (!ok) return 0;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return 0;
    const QJsonArray list = document.array();
    // One bad entry voids the whole list: three entries of which one lacks a text "file" count as
    // 0, not 2.
    for (const QJsonValue& entry : list)
        if (!entry.isObject() || !entry.toObject().value(QStringLiteral("file")).isString()) return 0;
    return int(list.size());
}

}  // namespace

// The object is created on first use and not deleted, so its destructor does not run during
// program exit, when Qt's own objects may already be gone.
FolderWatch& FolderWatch::shared() {
    static FolderWatch* watch = new FolderWatch(ServerToolCall::shared());
    return *watch;
}

FolderWatch::FolderWatch(ServerToolCall& tools, QObject* parent) : QObject(parent), tools_(tools) {}

FolderWatch::~FolderWatch() = default;

QString FolderWatch::root() const {
    return projectsRoot();
}

// Ends right after the table's separator line, so the rows can follow directly. The four columns
// must match the cells that indexRow() produces.
QString FolderWatch::readmeHead() {
    return QStringLiteral(
        "# Kestro projects\n"
        "\n"
        "This folder is Kestro's projects on this computer. You can read anything here. To change a video, edit its\n"
        "`edit.json`: Kestro checks the change, applies it and renders the video. Leave the other files alone.\n"
        "\n"
        "## Projects\n"
        "\n"
        "| Folder | Title | Clips | Versions |\n"
        "|---|---|---|---|\n");
}

// Starts with two line breaks because the joined rows have none at their end: the first closes the
// last row, the second leaves the blank line that ends the table.
QString FolderWatch::readmeTail() {
    return QStringLiteral(
        "\n"
        "\n"
        "## In each project folder\n"
        "\n"
        "- `project.json`: the title and settings (size, captions, video style, notes).\n"
        "- `media/`: the footage, photos and audio. `analysis.json`: each clip's transcript (words with times), pauses,\n"
        "  faces and moments (`clips[].transcript`, `clips[].pauses`).\n"
        "- `edit.json`: the edit. **Change this to edit the video.**\n"
        "- `edit-status.json`: what happened to your last change: `applied` (with warnings and the version), or\n"
        "  `rejected` (with the problems; your attempt is kept as `edit.rejected.json`).\n"
        "- `renders/`: the rendered videos (`*.mp4`, newest last; `versions.json` lists them) and the edit each was made from\n"
        "  (`v<n>.edit.json`).\n"
        "\n"
        "## Changing a video\n"
        "\n"
        "1. Read `EDIT-GUIDE.md` (in this folder) for the format, and the project's `edit.json` and transcript.\n"
        "2. Write the whole edit back to `edit.json`. Times in `pieces` are seconds in the clip; everything else is seconds\n"
        "   on the timeline. Items with `\"auto\": true` come from the video style or captions and are remade on every save:\n"
        "   don't edit them, change the settings instead.\n"
        "3. Within a few seconds `edit-status.json` says whether it was applied. A new render appears in `renders/` when\n"
        "   it's done. Kestro must be open and signed in; its window must be on screen for graphics and captions.\n"
        "\n"
        "Making a new project, adding footage or changing settings is done in the Kestro app.");
}

QString FolderWatch::editGuideHeader() {
    return QStringLiteral("# The Kestro edit format\n\n(From Kestro's server; refreshed each time the app opens.)\n\n");
}

QString FolderWatch::renderText() {
    return QStringLiteral(
        "When it's rendered, the new video is the newest .mp4 in renders/ (renders/versions.json lists them). "
        "The app's window must be on screen for graphics and captions.");
}

QString FolderWatch::rejectedNote() {
    return QStringLiteral(
        "Not applied. Your edit is in edit.rejected.json; edit.json is back to the last good edit. "
        "Fix it and save edit.json again.");
}

void FolderWatch::start() {
    // This build is always the desktop app.
    if (timer_) return;

    // Seeding comes before the timer starts. Without it the first scan would find no known hashes;
    // with it, whatever is on disk at launch counts as the good edit and is not submitted.
    const QDir rootDir(root());
    for (const QString& name : projectNames()) {
        // Noted before the read, so a project without an edit.json counts as seen and its first
        // edit is later applied as a change.
        seenProjects_.insert(name);
        bool ok = false;
        const QByteArray bytes = readProjectFile(rootDir.filePath(name), editFile, &ok);
        if (!ok) continue;
        known_.insert(name, sha256Hex(bytes));
        lastGood_.insert(name, bytes);
    }
    // lastIndex_ is still empty here, so this writes a table without rows; the first scan that
    // finds projects fills it in. refreshGuide() runs up to its first wait and carries on by
    // itself after its task is dropped.
    writeReadme();
    refreshGuide();

    timer_ = std::make_unique<QTimer>();
    // The interval is read just this once, so setScanInterval() has to be called before start().
    // The settle delay, by contrast, is read again in each round of a check.
    timer_->setInterval(scanInterval_);
    connect(timer_.get(), &QTimer::timeout, this, &FolderWatch::tick);
    timer_->start();
}

// Must come before the write to disk. The other way round, a scan could read the new bytes while
// known_ still has the old hash and submit the program's own save. Apart from start(), this is the
// one place that fills lastGood_.
void FolderWatch::recordOwnEdit(const QString& projectFolderName, const QByteArray& bytes) {
    known_.insert(projectFolderName, sha256Hex(bytes));
    lastGood_.insert(projectFolderName, bytes);
}

void FolderWatch::tick() {
    // scan() sets the flag before its first wait, so two scans cannot overlap even when a read
    // takes longer than the timer interval.
    if (scanning_) return;
    scan();
}

QCoro::Task<> FolderWatch::scan() {
    QPointer<FolderWatch> self(this);
    scanning_ = true;
    // The files are read and hashed off the window's thread: an edit may be up to the read cap (64 MB).
    struct Found {
        QString name;
        QByteArray bytes;
        QString hash;
    };
    const QString rootPath = root();
    // The program's own saves recorded meanwhile win over what was read before them.
    const QHash<QString, QString> knownBefore = known_;
    // Projects under check are left out, since applyFolderEdit() is already following their file.
    QStringList names = projectNames();
    names.removeIf([this](const QString& name) { return busy_.contains(name); });
    // The future is named before it is awaited: GCC mishandles lambdas inside a co_await expression.
    QFuture<QList<Found>> reading = QtConcurrent::run([rootPath, names] {
        // The worker uses its own copies of the path and the names and touches no member, so it
        // needs no lock and may outlive the watch.
        QList<Found> out;
        const QDir rootDir(rootPath);
        for (const QString& name : names) {
            bool ok = false;
            QByteArray bytes = readProjectFile(rootDir.filePath(name), editFile, &ok);
            // An unreadable file and an empty one are treated alike, as no edit. A file caught
            // just after a tool truncated it is therefore not submitted.
            if (!ok || bytes.isEmpty()) bytes.clear();
            const QString hash = bytes.isEmpty() ? QString() : sha256Hex(bytes);
            out.append(Found{name, std::move(bytes), hash});
        }
        return out;
    });
    const QList<Found> found = co_await reading;
    if (!self) co_return;
    scanning_ = false;
    const QDir rootDir(root());
    for (const Found& file : found) {
        const QString& name = file.name;
        // A differing hash means a save was recorded during the read, so the bytes in hand may be
        // stale. If known_ went from A to B meanwhile, the project is passed over and the next
        // scan compares against B.
        if (busy_.contains(name) || known_.value(name) != knownBefore.value(name)) continue;
        // Looked up before the insert below, which would make it true for every project. The
        // insert precedes the empty test so that a project without an edit is remembered too.
        const bool projectSeen = seenProjects_.contains(name);
        seenProjects_.insert(name);
        if (file.bytes.isEmpty()) continue;
        const auto entry = known_.constFind(name);
        if (entry != known_.constEnd() && *entry == file.hash) continue;
        // Worked out before known_ is changed, because the insert can invalidate the iterator.
        const bool seenBefore = entry != known_.constEnd();
        // Recorded before the check begins, so the same bytes are not taken up again by each later
        // scan.
        known_.insert(name, file.hash);
        // The edit of a folder copied in is recorded, not applied; the first edit of a project seen before
        // without one is applied like any later one.
        if (!seenBefore && !projectSeen) continue;
        // Marked first because runCheck() starts running at once. Its task is not awaited, so
        // checks of several projects can run side by side.
        busy_.insert(name);
        runCheck(name, file.bytes, rootDir.filePath(name + QLatin1Char('/') + editFile));
    }
    // Runs after each completed scan, so a new title, clip or version reaches the table even when
    // no edit changed.
    refreshIndex();
}

// Wraps the check so that the busy mark is cleared at one place, whichever way applyFolderEdit()
// returns. The arguments are taken by value: references to the scan's list would dangle after the
// first wait.
QCoro::Task<> FolderWatch::runCheck(QString projectName, QByteArray bytes, QString editPath) {
    QPointer<FolderWatch> self(this);
    co_await applyFolderEdit(projectName, bytes, editPath);
    if (!self) co_return;
    // Cleared before the signal, so a slot that asks isBusy() gets false.
    busy_.remove(projectName);
    emit checkFinished(projectName);
}

QCoro::Task<> FolderWatch::applyFolderEdit(QString projectName, QByteArray bytes, QString editPath) {
    QPointer<FolderWatch> self(this);
    // A tool that is still writing (in small appends, say) gets time to finish: the file is judged once it
    // has been still for the whole settle time.
    for (int round = 0; round < 100; ++round) {
        // Each round takes a stamp, waits and compares. At the default 600 ms, 100 rounds give a
        // tool that keeps writing about 60 seconds, after which the file is judged as it stands.
        const Stamp before = stampOf(editPath);
        co_await QCoro::sleepFor(settleDelay_);
        if (!self) co_return;
        if (stampOf(editPath) == before) break;
    }

    const QString projectFolder = QFileInfo(editPath).absolutePath();
    // Read, hashed and parsed on a worker: the window never waits on a large edit.
    struct Read {
        QByteArray attempt;
        QString hash;
        std::optional<QJsonObject> document;
    };
    QFuture<Read> reading = QtConcurrent::run([editPath, projectFolder, bytes] {
        bool ok = false;
        Read out;
        out.attempt = FileOps::readInFolder(editPath, projectFolder, &ok);
        // If the file has vanished or become unreadable since the scan, the bytes the scan read
        // are judged instead.
        if (!ok) out.attempt = bytes;
        out.hash = sha256Hex(out.attempt);
        out.document = parseObject(out.attempt);
        return out;
    });
    Read read = co_await reading;
    if (!self) co_return;
    const QByteArray attempt = std::move(read.attempt);
    // The file may have grown while settling, so the hash of what is really judged replaces the
    // scan's. A write made later has another hash and is picked up once the project is no longer
    // busy.
    known_.insert(projectName, read.hash);

    std::optional<QJsonObject> document = std::move(read.document);
    // Text that does not parse is rejected here without asking the server.
    if (!document) {
        co_await rejectFolderEdit(projectFolder, editPath, attempt, QStringList(QString::fromLatin1("edit.json isn't valid JSON")));
        co_return;
    }
    // Graphics marked with a true fromBlocks are left out of what is submitted; a missing mark,
    // false or the text "true" keeps them. attempt is untouched, so a rejected edit is still saved
    // as the tool wrote it.
    const QJsonValue graphics = document->value(QStringLiteral("graphics"));
    if (graphics.isObject()) {
        const QJsonValue fromBlocks = graphics.toObject().value(QStringLiteral("fromBlocks"));
        if (fromBlocks.isBool() && fromBlocks.toBool()) document->remove(QStringLiteral("graphics"));
    }

    // Written before the call because the answer may take a while; the applied or rejected status
    // replaces it.
    QJsonObject checking;
    checking.insert(QStringLiteral("state"), QStringLiteral("checking"));
    checking.insert(QStringLiteral("at"), now());
    writeStatus(projectFolder, checking);

    QJsonObject arguments;
    arguments.insert(QStringLiteral("project"), projectName);
    arguments.insert(QStringLiteral("document"), *document);
    arguments.insert(QStringLiteral("why"), QStringLiteral("Edited in the Kestrune folder"));
    const ServerToolResult result = co_await tools_.call(QStringLiteral("set_edit"), arguments, false, this);
    if (!self) co_return;

    switch (result.kind) {
    case ServerToolResult::Kind::ok: {
        const QJsonObject& answer = result.answer;
        QJsonObject applied;
        applied.insert(QStringLiteral("state"), QStringLiteral("applied"));
        applied.insert(QStringLiteral("at"), now());
        // Members missing from the answer are written as null, so an applied status has all four
        // keys.
        for (const char* key : {"version", "duration", "style", "captions"}) {
            const QString name = QString::fromLatin1(key);
            applied.insert(name, memberOr(answer, name, QJsonValue::Null));
        }
        // Falls back to an empty list rather than null, so a reader can loop over it without a
        // test.
        applied.insert(QStringLiteral("warnings"), memberOr(answer, QStringLiteral("warnings"), QJsonArray()));
        applied.insert(QStringLiteral("render"), renderText());
        writeStatus(projectFolder, applied);
        break;
    }
    case ServerToolResult::Kind::refused:
        co_await rejectFolderEdit(projectFolder, editPath, attempt, QStringList(result.message));
        break;
    // Handled like a refusal: the attempt is set aside and not retried by itself. The tool has to
    // save edit.json again once the server can be reached.
    case ServerToolResult::Kind::unreachable:
        co_await rejectFolderEdit(projectFolder, editPath, attempt,
                                  QStringList(QString::fromLatin1("Couldn't reach Kestro's server.")));
        break;
    }
}

QCoro::Task<> FolderWatch::rejectFolderEdit(QString projectFolder, QString editPath, QByteArray attempt,
                                            QStringList problems) {
    QPointer<FolderWatch> self(this);
    const QDir folder(projectFolder);
    QString error;
    // The attempt is saved before edit.json is touched, since restoring the last good edit
    // overwrites it there.
    if (!FileOps::writeAtomically(folder.filePath(rejectedFile), attempt, &error))
        reportFailedWrite(folder.filePath(rejectedFile), error);

    const QString name = QFileInfo(projectFolder).fileName();
    // Empty for a project whose edit was merely recorded when its folder was copied in and that
    // has had no save by the program since. edit.json then keeps the attempt.
    const QByteArray good = lastGood_.value(name);
    if (!good.isEmpty()) {
        // Put the last good edit back only over the attempt itself: a save made while the check ran (by the
        // tool again, or by the program) is newer and stays; the next scan looks at it.
        QFuture<std::pair<bool, QByteArray>> reading = QtConcurrent::run([editPath, projectFolder] {
            bool read = false;
            QByteArray bytes = FileOps::readInFolder(editPath, projectFolder, &read);
            return std::pair{read, bytes};
        });
        const std::pair<bool, QByteArray> answer = co_await reading;
        if (!self) co_return;
        const bool ok = answer.first;
        const QByteArray& onDisk = answer.second;
        // Counts as gone when the read fails and lstat finds nothing either. A path that exists
        // but could not be read, such as a link leading out of the folder, is left alone.
        const bool gone = !ok && stampOf(editPath) == Stamp{};
        if (gone || (ok && onDisk == attempt)) {
            // The hash is recorded ahead of the write, as in recordOwnEdit(), so the next scan
            // does not take the restored edit for an outside change.
            known_.insert(name, sha256Hex(good));
            if (!FileOps::writeAtomically(editPath, good, &error)) reportFailedWrite(editPath, error);
        }
    }

    // The status is written last, so a tool that waits for "rejected" finds the other files
    // already dealt with.
    QJsonObject rejected;
    rejected.insert(QStringLiteral("state"), QStringLiteral("rejected"));
    rejected.insert(QStringLiteral("at"), now());
    rejected.insert(QStringLiteral("problems"), QJsonArray::fromStringList(problems));
    rejected.insert(QStringLiteral("note"), rejectedNote());
    writeStatus(projectFolder, rejected);
}

// Each call replaces the whole object, so no member of an earlier state lingers.
void FolderWatch::writeStatus(const QString& projectFolder, const QJsonObject& status) {
    const QString path = QDir(projectFolder).filePath(statusFile);
    QString error;
    if (!FileOps::writeAtomically(path, QJsonDocument(status).toJson(QJsonDocument::Indented), &error))
        reportFailedWrite(path, error);
}

void FolderWatch::refreshIndex() {
    QStringList names = projectNames();
    // Sorted so that a different listing order alone does not change the text and cause a rewrite.
    std::sort(names.begin(), names.end());
    QStringList rows;
    rows.reserve(names.size());
    for (const QString& name : names) rows.append(indexRow(name));
    const QString index = rows.join(QLatin1Char('\n'));
    if (index == lastIndex_) return;
    // Set before the call because writeReadme() takes the rows from lastIndex_. The comparison
    // above spares the disk a write on each scan when nothing changed.
    lastIndex_ = index;
    writeReadme();
}

QString FolderWatch::indexRow(const QString& projectName) const {
    const QDir folder(QDir(root()).filePath(projectName));

    // Stays in place unless project.json can be read, parses as an object and has a text title.
    QString title = QStringLiteral("Untitled video");
    bool ok = false;
    const QByteArray meta = readProjectFile(folder.path(), QStringLiteral("project.json"), &ok);
    if (ok) {
        if (const std::optional<QJsonObject> object = parseObject(meta)) {
            const QJsonValue value = object->value(QStringLiteral("title"));
            if (value.isString()) title = tableText(value.toString());
        }
    }

    int clips = 0;
    const QDir media(folder.filePath(QStringLiteral("media")));
    if (media.exists()) {
        // Subfolders count as well, and QDir::System brings in links whose target is gone. With
        // a.mov, b.jpg and a hidden .cache the result is 2.
        const QStringList entries =
            media.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries)
            if (!entry.startsWith(QLatin1Char('.'))) ++clips;
    }

    // The four texts go in with a single arg() call, so a title that contains "%3" is not itself
    // filled in. A folder trip with 3 clips and 2 versions gives "| `trip` | Summer | 3 | 2 |".
    return QStringLiteral("| `%1` | %2 | %3 | %4 |")
        .arg(projectName, title, QString::number(clips), QString::number(versionCount(folder.path())));
}

void FolderWatch::writeReadme() {
    const QByteArray text = (readmeHead() + lastIndex_ + readmeTail()).toUtf8();
    const QDir rootDir(root());
    // Both names get the same text, and a failure with one does not stop the other.
    for (const QString name : {QStringLiteral("README.md"), QStringLiteral("CLAUDE.md")}) {
        QString error;
        if (!FileOps::writeAtomically(rootDir.filePath(name), text, &error))
            reportFailedWrite(rootDir.filePath(name), error);
    }
}

QCoro::Task<> FolderWatch::refreshGuide() {
    QPointer<FolderWatch> self(this);
    QStringList texts;
    // Topics are fetched one after another, so their texts keep this order. One that fails is left
    // out: if two of the five fail, three texts are joined by two separators.
    for (const char* topic : {"edit", "styles", "captions", "blocks", "rules"}) {
        QJsonObject arguments;
        arguments.insert(QStringLiteral("topic"), QString::fromLatin1(topic));
        const ServerToolResult result =
            co_await tools_.call(QStringLiteral("get_guide"), arguments, false, this);
        if (!self) co_return;
        const QJsonValue note = result.answer.value(QStringLiteral("note"));
        if (result.isOk() && note.isString()) texts.append(note.toString());
    }
    // When no topic came back, an EDIT-GUIDE.md from an earlier run is kept rather than replaced
    // by a bare header.
    if (!texts.isEmpty()) {
        FileOps::writeAtomically(QDir(root()).filePath(QStringLiteral("EDIT-GUIDE.md")),
                                 (editGuideHeader() + texts.join(QStringLiteral("\n\n---\n\n"))).toUtf8());
    }
    emit guideRefreshed();
}

}  // namespace kestrune
