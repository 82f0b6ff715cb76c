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

QCoro::Task<QString> saveVideoToPhotos(QString movie) {
    const QString target = folder();
    if (!QFileInfo(movie).isFile()) throw RenderError("Couldn't find the movie to save.");
    if (!QDir().mkpath(target)) throw RenderError("Couldn't make the folder " + target.toStdString() + ".");
    const QFileInfo info(movie);
    QString name = info.fileName();
    for (int n = 2; QFileInfo::exists(QDir(target).filePath(name)); ++n)
        name = info.completeBaseName() + u' ' + QString::number(n) + u'.' + info.suffix();
    const QString destination = QDir(target).filePath(name);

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
