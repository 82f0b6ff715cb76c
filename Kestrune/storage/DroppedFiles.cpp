/*
 * Turns dropped URLs into one list of absolute file paths. Plain files go straight into the list,
 * while folders are walked depth first into the same list, so all share one limit. A walk reports
 * whether it ran to its end, which, with the list's size before it, tells a cut folder from one
 * without media.
 */
#include "Kestrune/storage/DroppedFiles.h"

#include "Kestrune/storage/NaturalOrder.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <algorithm>

namespace kestrune {

namespace {

bool isMedia(const QFileInfo& file) {
    static const QMimeDatabase mimes;
    const QString type = mimes.mimeTypeForFile(file).name();
    return type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("image/")) ||
           type.startsWith(QLatin1String("audio/"));
}

// The media of one folder and its subfolders into `out`, until it holds `most`; false once it is full.
bool walk(const QString& folder, QStringList& out, qsizetype most) {
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return naturalCompare(a.fileName(), b.fileName()) < 0;
    });
    // The folder's own files first, then its subfolders, as a person reads the folder.
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile() || !entry.isReadable() || !isMedia(entry)) continue;
        // Tested only once another media file turns up: with `most` 500, a folder of exactly 500
        // is whole and the 501st makes it cut.
        if (out.size() >= most) return false;
        out.append(entry.absoluteFilePath());
    }
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir() || entry.isSymLink()) continue;
        if (!walk(entry.absoluteFilePath(), out, most)) return false;
    }
    return true;
}

}  // namespace

DroppedFiles DroppedFiles::collect(const QList<QUrl>& urls, qsizetype most) {
    DroppedFiles dropped;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isFile()) {
            if (dropped.files.size() < most) dropped.files.append(info.absoluteFilePath());
            continue;
        }
        if (!info.isDir()) continue;
        // The list may already hold files from earlier drops, so an empty folder shows as no
        // growth, not as an empty list.
        const qsizetype before = dropped.files.size();
        const bool whole = walk(info.absoluteFilePath(), dropped.files, most);
        // A path ending in a slash, such as "/", has no file name.
        const QString name = info.fileName().isEmpty() ? info.absoluteFilePath() : info.fileName();
        if (!whole) dropped.foldersCut.append(name);
        else if (dropped.files.size() == before) dropped.foldersWithoutMedia.append(name);
    }
    return dropped;
}

}  // namespace kestrune
