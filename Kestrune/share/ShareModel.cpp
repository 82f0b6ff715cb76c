/*
 * Turns command-line arguments into local paths and runs a hand-off of them on a worker thread.
 * `add` starts ShareHandOff::write through QtConcurrent; progress and result come back as queued
 * calls, so the model's own members change on the main thread. Worker and model share the cancel
 * flag and the completed folder, and the folder is read only after the work has been waited for.
 * done_ closes the model for good: success or cancel sets it, and whichever comes first emits
 * `finished`.
 */
#include "Kestrune/share/ShareModel.h"

#include "Kestrune/share/ShareHandOff.h"
#include "Kestrune/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUrl>
#include <QtConcurrent>

namespace kestrune {

namespace {

/// A local path for an argument: a path as it stands, a `file:` URL's path; empty for any other URL.
QString localPath(const QString& argument) {
    if (argument.contains(QLatin1String("://")) || argument.startsWith(QLatin1String("file:"))) {
        const QUrl url(argument);
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }
    return QFileInfo(argument).absoluteFilePath();
}

}  // namespace

ShareModel::ShareModel(const QStringList& arguments, std::optional<QString> container, QObject* parent)
    : QObject(parent),
      container_(std::move(container)),
      socketPath_(SingleInstance::defaultSocketPath()),
      appProgram_(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kestrune"))) {
    // An argument that isn't local stays in the list as "", so it still counts in total().
    for (const QString& argument : arguments) items_.append(localPath(argument));
    if (container_) projects_ = ShareHandOff::readProjects(*container_);
}

ShareModel::~ShareModel() {
    // The worker must be over before the members and the QObject go away. A completed folder is
    // left alone, since after a success the app may not have taken it yet.
    cancelled_->store(true);
    work_.waitForFinished();
}

QString ShareModel::summary() const {
    int videos = 0, photos = 0, recordings = 0;
    for (const QString& item : items_) {
        const QString kind = item.isEmpty() ? QString() : ShareHandOff::kindOf(item);
        videos += kind == QLatin1String("video");
        photos += kind == QLatin1String("photo");
        recordings += kind == QLatin1String("recording");
    }
    QStringList parts;
    const auto add = [&](int count, const char* noun) {
        if (count > 0) parts << QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(noun), count == 1 ? "" : "s");
    };
    add(videos, "video");
    add(photos, "photo");
    add(recordings, "recording");
    return parts.isEmpty() ? QStringLiteral("Nothing Kestro can use") : parts.join(QStringLiteral(", "));
}

void ShareModel::setFailed(bool failed) {
    if (failed == failed_) return;
    failed_ = failed;
    emit changed();
}

QString ShareModel::progressText() const {
    // Counts the file now being copied, so 0 copied of 3 reads "Adding 1 of 3"; the minimum stops
    // it at 3 after the last one.
    return QStringLiteral("Adding %1 of %2\u2026").arg(std::min(copied_ + 1, total())).arg(total());
}

QString ShareModel::relativeAge(const QDateTime& date, const QDateTime& now) {
    const qint64 seconds = date.secsTo(now);
    // A date in the future gives negative seconds and so reads "now" as well.
    if (seconds < 60) return QStringLiteral("now");
    const auto ago = [](qint64 n, const char* unit) {
        return QStringLiteral("%1 %2%3 ago").arg(n).arg(QLatin1String(unit), n == 1 ? "" : "s");
    };
    if (seconds < 3600) return ago(seconds / 60, "minute");
    // Calendar days in local time, not spans of 24 hours: 3 hours ago but before midnight is
    // "yesterday". Under an hour the minutes above win, even across midnight.
    const qint64 days = date.toLocalTime().date().daysTo(now.toLocalTime().date());
    if (seconds < 86400 && days == 0) return ago(seconds / 3600, "hour");
    if (days <= 1) return QStringLiteral("yesterday");
    if (days < 7) return ago(days, "day");
    // Whole division: 30 days give "4 weeks ago", 31 give "1 month ago" and 364 give "12 months
    // ago".
    if (days < 31) return ago(days / 7, "week");
    if (days < 365) return ago(days / 30, "month");
    return ago(days / 365, "year");
}

QString ShareModel::projectDetail(const ShareInbox::Project& project, const QDateTime& now) {
    return QStringLiteral("%1 %2 \u00b7 %3")
        .arg(project.clips)
        .arg(project.clips == 1 ? QStringLiteral("clip") : QStringLiteral("clips"), relativeAge(project.updated, now));
}

QVariantList ShareModel::projectRows() const {
    QVariantList rows;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const ShareInbox::Project& p : projects_) {
        const QString thumb = container_ ? ShareHandOff::thumbnail(*container_, p.name) : QString();
        rows.append(QVariantMap{
            {QStringLiteral("name"), p.name},
            {QStringLiteral("title"), p.title},
            {QStringLiteral("detail"), projectDetail(p, now)},
            {QStringLiteral("thumb"),
             !thumb.isEmpty() && QFileInfo(thumb).isFile() ? QUrl::fromLocalFile(thumb).toString() : QString()}});
    }
    return rows;
}

void ShareModel::add(const QString& project) {
    if (done_) return;
    if (copying_ || !container_) {
        setFailed(true);
        return;
    }
    copying_ = true;
    copied_ = 0;
    emit changed();
    QStringList usable;
    for (const QString& item : items_)
        if (!item.isEmpty()) usable << item;
    const std::optional<QString> target = project.isEmpty() ? std::nullopt : std::optional<QString>(project);
    // Goes null when the model is destroyed, which the queued calls check before they touch it.
    QPointer<ShareModel> self(this);
    const auto cancelled = cancelled_;
    const auto completed = completed_;
    // The copies run off the main thread; what they report comes back to it.
    work_ = QtConcurrent::run([self, container = *container_, usable, target, cancelled, completed] {
        const ShareHandOff::Result result = ShareHandOff::write(
            container, usable, target,
            [self](int copied) {
                // Queued, not blocking: cancel and the destructor wait for the worker on the main
                // thread, and a worker waiting for that thread in turn would never end.
                QMetaObject::invokeMethod(self, [self, copied] {
                    if (!self) return;
                    self->copied_ = copied;
                    emit self->changed();
                }, Qt::QueuedConnection);
            },
            cancelled.get());
        // Stored before the result is posted, so that cancel finds the folder even when the queued
        // call hasn't run yet.
        if (result.complete) *completed = result.folder;
        QMetaObject::invokeMethod(self, [self, result] {
            // After a cancel the result may still be in the queue; it must not wake the app or
            // emit a second `finished`.
            if (!self || self->done_) return;
            if (!result.complete) {
                self->copying_ = false;
                self->failed_ = true;
                emit self->changed();
                return;
            }
            // Has to come before `finished`, which makes main quit the program.
            self->openApp();
            self->done_ = true;
            emit self->finished(true);
        }, Qt::QueuedConnection);
    });
}

void ShareModel::cancel() {
    if (done_) return;
    done_ = true;
    // The flag goes first, or the wait below would last until the whole hand-off was written.
    cancelled_->store(true);
    work_.waitForFinished();  // the abandoned folder is gone before the program ends
    // A hand-off that completed just before Cancel is withdrawn too: the app was not woken for it.
    if (!completed_->isEmpty()) QDir(*completed_).removeRecursively();
    emit finished(false);
}

void ShareModel::openApp() {
    const QStringList link{QStringLiteral("kestrune-share"), QStringLiteral("kestrune://shared")};
    // A true result ends it here, so that no second program is started beside a running one.
    if (SingleInstance::handOver(socketPath_, link)) return;
    // No program answers: start it, by its own file beside this one, else through the link's handler. The
    // hand-off waits in the inbox either way, and the app takes it at start-up.
    if (QFileInfo(appProgram_).isExecutable() &&
        QProcess::startDetached(appProgram_, {QStringLiteral("kestrune://shared")}))
        return;
    QProcess::startDetached(QStringLiteral("xdg-open"), {QStringLiteral("kestrune://shared")});
}

}  // namespace kestrune
