/*
 * Copies a finished movie into the folder of saved movies under a name that isn't taken yet.
 * saveVideoToPhotos takes the folder, cleans the wanted name with savedName and numbers it if
 * needed, then copies on a pool thread while its coroutine is suspended. A process-wide override,
 * when set, replaces the default folder.
 */
#include "Kestrune/export/PhotoLibrary.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <memory>
#include <optional>

#include "Kestrune/storage/FileOps.h"
#include "KestruneCore/media/RenderError.h"

namespace kestrune::PhotoLibrary {

namespace {
std::optional<QString>& override_() {
    static std::optional<QString> path;
    return path;
}
}  // namespace

QString folder() {
    if (override_()) return *override_();
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) videos = QDir::home().filePath(QStringLiteral("Videos"));
    return QDir(videos).filePath(QStringLiteral("Kestro"));
}

void setFolderForTesting(const QString& path) {
    if (path.isEmpty())
        override_().reset();
    else
        override_() = path;
}

// For the movie "out.mp4" and the name "..Beach/day", the slash becomes a space and the leading
// dots, which would hide the file, are dropped: "Beach day.mp4".
QString savedName(const QString& movie, const QString& name) {
    const QFileInfo info(movie);
    QString base;
    for (const QChar c : name) base += (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) ? u' ' : c;
    base = base.simplified();
    while (base.startsWith(u'.')) base = base.mid(1).trimmed();
    // A name kept within what every file system takes, with room for " 99.mp4".
    while (base.toUtf8().size() > 200) base.chop(1);
    if (base.isEmpty()) return info.fileName();
    return info.suffix().isEmpty() ? base : base + u'.' + info.suffix();
}

QCoro::Task<QString> saveVideoToPhotos(QString movie, QString wanted) {
    const QString target = folder();
    if (!QFileInfo(movie).isFile()) throw RenderError("Couldn't find the movie to save.");
    if (!QDir().mkpath(target)) throw RenderError("Couldn't make the folder " + target.toStdString() + ".");
    const QFileInfo first(savedName(movie, wanted));
    QString name = first.fileName();
    // completeBaseName drops only the last extension, so a taken "Trip 1.5.mp4" becomes "Trip 1.5
    // 2.mp4".
    for (int n = 2; QFileInfo::exists(QDir(target).filePath(name)); ++n)
        name = first.completeBaseName() + u' ' + QString::number(n) +
               (first.suffix().isEmpty() ? QString() : u'.' + first.suffix());
    const QString destination = QDir(target).filePath(name);

    // QPromise can't be copied; the shared pointer lets the pool's job own it together with this
    // coroutine.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, movie, destination] {
        promise->addResult(FileOps::copyFile(movie, destination));
        promise->finish();
    });
    const bool copied = co_await future;
    if (!copied)
        throw RenderError("Couldn't save the movie to your Videos folder (" + target.toStdString() +
                          "). Check that the disk has room and try again.");
    co_return destination;
}

}  // namespace kestrune::PhotoLibrary
