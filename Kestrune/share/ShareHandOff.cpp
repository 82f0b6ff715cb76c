/*
 * Reads what the app published into a container folder and writes shared files back into its
 * inbox. `write` passes each path through kindOf, finds it a free name with uniqueName and copies
 * it, then finishes with the bytes of encodeManifest; a hand-off given up before that last step
 * has its folder removed. No state is kept between calls, and a project name is checked before it
 * becomes part of a path.
 */
#include "Kestrune/share/ShareHandOff.h"

#include "Kestrune/storage/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUuid>

namespace kestrune {

namespace {

const QString manifestName = QStringLiteral("manifest.json");

// A text with no zone in it is read as local time; the result is in UTC either way.
std::optional<QDateTime> isoDate(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    return date.toUTC();
}

}  // namespace

QString ShareHandOff::kindOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    // The name decides first, as a file manager would; the content where the name says nothing.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchDefault);
    // Matches the type itself or one it inherits from, so a format registered outside the family
    // still counts when an ancestor is inside it.
    const auto is = [&](const char* family) {
        if (type.name().startsWith(QLatin1String(family))) return true;
        for (const QString& parent : type.allAncestors())
            if (parent.startsWith(QLatin1String(family))) return true;
        return false;
    };
    if (is("video/")) return QStringLiteral("video");
    if (is("image/")) return QStringLiteral("photo");
    if (is("audio/")) return QStringLiteral("recording");
    return {};
}

QList<ShareInbox::Project> ShareHandOff::readProjects(const QString& container) {
    bool ok = false;
    const QByteArray bytes = FileOps::readAll(QDir(container).filePath(QStringLiteral("projects.json")), &ok);
    if (!ok) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isArray()) return {};
    QList<ShareInbox::Project> projects;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject o = value.toObject();
        const QJsonValue name = o.value(QLatin1String("name")), title = o.value(QLatin1String("title")),
                         clips = o.value(QLatin1String("clips"));
        const std::optional<QDateTime> updated = isoDate(o.value(QLatin1String("updated")));
        // JSON numbers arrive as doubles, so a whole one is told by the round trip through qint64:
        // 3 comes back as 3 and passes, 2.5 comes back as 2 and fails.
        const bool whole = clips.isDouble() && clips.toDouble() == double(qint64(clips.toDouble()));
        if (!value.isObject() || !name.isString() || !title.isString() || !whole || !updated ||
            !FileOps::isPlainName(name.toString()))
            return {};
        projects.append({name.toString(), title.toString(), *updated, qint64(clips.toDouble())});
    }
    std::stable_sort(projects.begin(), projects.end(),
                     [](const ShareInbox::Project& a, const ShareInbox::Project& b) { return a.updated > b.updated; });
    return projects;
}

QString ShareHandOff::thumbnail(const QString& container, const QString& name) {
    if (!FileOps::isPlainName(name)) return {};
    return QDir(container).filePath(QStringLiteral("thumbs/") + name + QStringLiteral(".jpg"));
}

QByteArray ShareHandOff::encodeManifest(const ShareInbox::Manifest& manifest) {
    QJsonObject o;
    if (manifest.project) o.insert(QLatin1String("project"), *manifest.project);
    QDateTime created = manifest.created.toUTC();
    // Cuts the milliseconds off: 12:30:45.678 is written as 12:30:45Z.
    created.setTime(QTime(created.time().hour(), created.time().minute(), created.time().second()));
    o.insert(QLatin1String("created"), created.toString(Qt::ISODate));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Only looks for a free name and reserves nothing, so the caller has to create the file before
// asking for the next one. `write` does, which is why two shared files called a.jpg from different
// folders become a.jpg and a-2.jpg.
QString ShareHandOff::uniqueName(const QString& folder, const QString& fileName) {
    QString name = fileName;
    while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    if (name.isEmpty()) name = QStringLiteral("shared");
    const QFileInfo info(name);
    // Only the last suffix is split off: "a.tar.gz" gives "a.tar" and "gz", and so "a.tar-2.gz".
    const QString stem = info.completeBaseName(), ext = info.suffix();
    const QDir dir(folder);
    const auto taken = [&](const QString& candidate) {
        // exists() follows links and is false for a link whose target is gone, hence the separate
        // isSymLink test.
        return candidate == manifestName || QFileInfo::exists(dir.filePath(candidate)) ||
               QFileInfo(dir.filePath(candidate)).isSymLink();
    };
    QString candidate = name;
    for (int n = 2; taken(candidate); ++n)
        candidate = stem + QLatin1Char('-') + QString::number(n) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    return candidate;
}

ShareHandOff::Result ShareHandOff::write(const QString& container, const QStringList& files,
                                         const std::optional<QString>& project,
                                         const std::function<void(int)>& progress,
                                         const std::atomic_bool* cancelled) {
    Result result;
    const QString folder = QDir(container).filePath(
        QStringLiteral("inbox/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Every early return below goes through here, so that an incomplete Result counts no files and
    // names no folder.
    const auto abandon = [&](QString why) {
        QDir(folder).removeRecursively();
        result.copied = 0;
        result.error = std::move(why);
        return result;
    };
    if (!QDir().mkpath(folder)) return abandon(QStringLiteral("The inbox can't be made"));
    for (const QString& file : files) {
        // Looked at between files only: a copy under way runs to its end before the cancel takes
        // effect.
        if (cancelled && cancelled->load()) return abandon(QStringLiteral("Cancelled"));
        if (kindOf(file).isEmpty()) continue;
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly)) continue;  // one unreadable file is left out
        source.close();
        QString error;
        if (!FileOps::copyFile(file, QDir(folder).filePath(uniqueName(folder, QFileInfo(file).fileName())), &error)) {
            // The source read, so the write failed: a full disk would leave the rest half done.
            if (QFile(file).open(QIODevice::ReadOnly)) return abandon(QStringLiteral("The files couldn't be copied: ") + error);
            continue;
        }
        ++result.copied;
        // Called on the thread that runs `write`, so a caller with a user interface has to pass
        // the count on to its own thread.
        if (progress) progress(result.copied);
    }
    // Catches a cancel that came during the last copy. One that comes later can still meet a
    // complete result, which ShareModel::cancel then withdraws.
    if (cancelled && cancelled->load()) return abandon(QStringLiteral("Cancelled"));
    if (result.copied == 0) return abandon(QStringLiteral("Nothing could be added"));
    QString error;
    if (!FileOps::writeAtomically(QDir(folder).filePath(manifestName),
                                  encodeManifest({project, QDateTime::currentDateTimeUtc()}), &error))
        return abandon(QStringLiteral("The hand-off couldn't be written: ") + error);
    result.complete = true;
    result.folder = folder;
    return result;
}

}  // namespace kestrune
