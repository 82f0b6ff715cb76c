/*
 * Keeps sample videos as plain files in one folder, where the file name is the id. There is no
 * index: listing, adding, finding and deleting all look at the disk, so changes made by other
 * programs show at the next call. Ids are cut to their last path component before they are joined
 * to the root, which keeps the path directly in the folder. One extension test decides throughout
 * what counts as a video, and it also keeps the transcript caches out of the listing.
 */
#include "Kestrune/mystyle/MyStyleFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace kestrune {

namespace {

/// The name without its last extension ("Launch reel 2.mov" → "Launch reel 2", "a.b.mp4" → "a.b").
QString stemOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts a hidden name, not an extension: ".mov" is all stem. extensionOf
    // uses the same test, so uniqueName can put the two parts together again.
    return dot > 0 ? fileName.left(dot) : fileName;
}

/// File names as a file browser orders them: runs of digits by their value, the rest without regard to
/// letter case and in the user's language's order. QCollator's numeric mode is not there in every locale
/// (the C locale has none), so the numbers are taken apart here.
int compareNames(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    // Each pass takes one run, all digits or no digits, from both names. "clip 2" and "clip 10"
    // tie on "clip ", then 2 comes before 10 because it has fewer digits.
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
        qsizetype endA = i, endB = j;
        while (endA < a.size() && a[endA].isDigit() == digitA) ++endA;
        while (endB < b.size() && b[endB].isDigit() == digitB) ++endB;
        const QStringView runA = QStringView(a).mid(i, endA - i), runB = QStringView(b).mid(j, endB - j);
        int order = 0;
        if (digitA && digitB) {
            // By value: leading zeros off, then the longer number is the larger.
            QStringView numberA = runA, numberB = runB;
            while (numberA.size() > 1 && numberA.front() == QLatin1Char('0')) numberA = numberA.mid(1);
            while (numberB.size() > 1 && numberB.front() == QLatin1Char('0')) numberB = numberB.mid(1);
            // At equal length, the text order of the digits 0 to 9 is their order by value.
            // Nothing is converted to an integer, so a long run of digits can't overflow.
            order = numberA.size() != numberB.size() ? (numberA.size() < numberB.size() ? -1 : 1)
                                                     : numberA.compare(numberB);
        } else {
            // Also reached when only one of the runs is digits; the two are then compared as text.
            order =
                QString::localeAwareCompare(runA.toString().toCaseFolded(), runB.toString().toCaseFolded());
        }
        if (order != 0) return order < 0 ? -1 : 1;
        i = endA;
        j = endB;
    }
    // All runs so far were equal, so the name with something left goes last: "clip" before
    // "clip2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Different names can tie, such as "a01.mov" and "a1.mov"; the stable sort in samples then
    // keeps the order in which the folder gave them.
    return 0;
}

QString extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

}  // namespace

MyStyleFolder::MyStyleFolder() : root_(defaultStyleFolder() + QStringLiteral("/samples")) {}

QString MyStyleFolder::defaultStyleFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kestrune/MyStyle");
}

const QStringList& MyStyleFolder::videoExtensions() {
    static const QStringList extensions = {"mov", "mp4", "m4v", "qt"};
    return extensions;
}

bool MyStyleFolder::isVideo(const QString& path) {
    // The folders are cut off first, so that "a/.mov" is judged as ".mov", which has no extension.
    // Only the name counts; the contents are not opened.
    return videoExtensions().contains(extensionOf(lastComponent(path)).toLower());
}

std::vector<MyStyleFolder::Sample> MyStyleFolder::samples() const {
    // A missing folder gives an empty list here. The filter lets links to files through, so they
    // are dropped below.
    const QFileInfoList entries = QDir(root_).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<QFileInfo> videos;
    for (const QFileInfo& entry : entries)
        if (!entry.fileName().startsWith(QLatin1Char('.')) && !entry.isSymLink() && isVideo(entry.fileName()))
            videos.push_back(entry);
    std::stable_sort(videos.begin(), videos.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return compareNames(a.fileName(), b.fileName()) < 0;
    });
    std::vector<Sample> out;
    out.reserve(videos.size());
    for (const QFileInfo& file : videos)
        out.push_back({file.fileName(), stemOf(file.fileName()), std::max<std::int64_t>(file.size(), 0)});
    return out;
}

MyStyleFolder::Sample MyStyleFolder::add(const QString& source) const {
    // Tested before the folder is made, so a refused file leaves no new folder behind.
    if (!isVideo(source)) throw Failure();
    if (!QDir().mkpath(root_))
        throw std::runtime_error("couldn't make the My Style folder " + root_.toStdString());
    const QString name = uniqueName(QFileInfo(source).fileName(), root_);
    const QString destination = QDir(root_).filePath(name);
    QFile file(source);
    // QFile::copy does not overwrite. If the name was taken after uniqueName looked, the copy
    // fails and throws, and the other file stays.
    if (!file.copy(destination))
        throw std::runtime_error("couldn't copy " + source.toStdString() + ": " +
                                 file.errorString().toStdString());
    // The id is the name in the folder, not the source's: a second "clip.mov" comes back as "clip
    // 2.mov".
    return {name, stemOf(name), std::max<std::int64_t>(QFileInfo(destination).size(), 0)};
}

void MyStyleFolder::remove(const QString& id) const {
    const QString name = lastComponent(id);
    if (!isVideo(name) || name.startsWith(QLatin1Char('.'))) return;
    const QString path = QDir(root_).filePath(name);
    // isFile follows links and is false for a broken one, hence the second test. Removing a link
    // deletes the link, not its target.
    if (QFileInfo(path).isFile() || QFileInfo(path).isSymLink()) {
        QFile file(path);
        if (!file.remove())
            throw std::runtime_error("couldn't delete " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
    }
    // Comes last, so a sample that can't be deleted keeps its cache. It runs even when the sample
    // is already gone, which clears a leftover cache; a failure here is ignored.
    QFile::remove(transcriptCache(name));
}

std::optional<QString> MyStyleFolder::url(const QString& id) const {
    const QString name = lastComponent(id);
    if (name.isEmpty() || name == "." || name == ".." || !isVideo(name)) return std::nullopt;
    const QString path = QDir(root_).filePath(name);
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink()) return std::nullopt;  // as the listing: the folder's own files
    return path;
}

QString MyStyleFolder::transcriptCache(const QString& fileName) const {
    // The extension stays in the name, so "clip.mov" and "clip.mp4" have separate caches.
    return QDir(root_).filePath(lastComponent(fileName) + QStringLiteral(".kv-transcript.json"));
}

QString MyStyleFolder::uniqueName(const QString& fileName, const QString& folder) {
    const QString name = lastComponent(fileName);
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(name))) return name;
    const QString stem = stemOf(name);
    const QString extension = extensionOf(name);
    // With "clip.mov" and "clip 2.mov" both there, n = 2 is taken and n = 3 gives "clip 3.mov".
    for (int n = 2;; ++n) {
        QString candidate = stem + QLatin1Char(' ') + QString::number(n);
        if (!extension.isEmpty()) candidate += QLatin1Char('.') + extension;
        if (!QFileInfo::exists(dir.filePath(candidate))) return candidate;
    }
}

QString MyStyleFolder::lastComponent(const QString& id) {
    // "a/b.mov/" splits into "a", "b.mov" and "", and gives "b.mov"; "" and "/" give an empty
    // string.
    QStringList parts = id.split(QLatin1Char('/'));
    while (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
    return parts.isEmpty() ? QString() : parts.last();
}

}  // namespace kestrune
