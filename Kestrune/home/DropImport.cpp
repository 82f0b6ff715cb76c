/*
 * Sorts the usable media files out of a drop and copies them one after another into a project's
 * store. The drop methods turn the URLs into paths through urlsOf and mediaFiles, then start a
 * coroutine that creates or opens the target project. That step must come first, because importAll
 * writes to whatever project is current when it begins.
 */
#include "Kestrune/home/DropImport.h"

#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace kestrune {

DropImport::DropImport(ProjectLibrary& library, QObject* parent) : QObject(parent), library_(&library) {}

QStringList DropImport::mediaFiles(const QList<QUrl>& urls) {
    static const QMimeDatabase mimes;
    QStringList files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        if (!info.isFile() || !info.isReadable()) continue;
        // Decides by the file's name and, where that doesn't settle it, by its content.
        const QString type = mimes.mimeTypeForFile(info).name();
        if (type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("image/")) ||
            type.startsWith(QLatin1String("audio/")))
            files.append(info.absoluteFilePath());
    }
    return files;
}

QList<QUrl> DropImport::urlsOf(const QVariantList& urls) {
    QList<QUrl> list;
    for (const QVariant& url : urls) list.append(url.toUrl());
    return list;
}

bool DropImport::accepts(const QVariantList& urls) {
    return !mediaFiles(urlsOf(urls)).isEmpty();
}

void DropImport::dropOnHome(const QVariantList& urls) {
    importAsNewVideo(mediaFiles(urlsOf(urls))).then([](int) {});
}

void DropImport::dropOnVideo(const QString& name, const QVariantList& urls) {
    importInto(name, mediaFiles(urlsOf(urls))).then([](int) {});
}

QCoro::Task<int> DropImport::importAsNewVideo(QStringList files) {
    if (files.isEmpty() || !library_) co_return 0;
    library_->newProject();
    library_->setAtHome(false);
    co_return co_await importAll(std::move(files));
}

QCoro::Task<int> DropImport::importInto(QString name, QStringList files) {
    if (files.isEmpty() || !library_) co_return 0;
    // Only a project of the list: never a path made from a name that came with the drop.
    if (!ProjectLibrary::isProjectName(name) || !ProjectLibrary::projectNames().contains(name)) co_return 0;
    if (library_->current().name() != name && !library_->open(name)) co_return 0;
    library_->setAtHome(false);
    co_return co_await importAll(std::move(files));
}

QCoro::Task<int> DropImport::importAll(QStringList files) {
    QPointer<DropImport> self(this);
    // Taken once, before the first wait, so the files of a drop go to one project even if another
    // is opened meanwhile; when this store goes away, the loop ends with the count so far.
    QPointer<ProjectStore> store(&library_->current());
    // A drop of five files adds 1 here, not 5; drops that overlap add up.
    ++importing_;
    emit importingChanged();
    int count = 0;
    for (const QString& file : files) {
        if (!store) break;
        auto task = store->importFile(file, false);
        const std::optional<ImportedClip> clip = co_await task;
        // The object may be gone after the wait, so importing_ and the signals can't be touched
        // any more.
        if (!self) co_return count;
        if (clip) ++count;
    }
    --importing_;
    emit importingChanged();
    emit finished(count);
    co_return count;
}

}  // namespace kestrune
