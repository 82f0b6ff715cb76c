#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

namespace kestrune {

class ProjectLibrary;

/// Files dragged onto the window from a file manager or another program: movies, pictures and sounds
/// become clips of a video, copied into the project by its store (the originals stay where they are).
/// Dropped on home they start a new video; dropped on a video they are added to it. Other items
/// (documents, folders, links to the web) are passed over without a word; a drop without any usable
/// file changes nothing. Main thread; the copies run on the store's worker thread.
class DropImport : public QObject {
    Q_OBJECT
    Q_PROPERTY(int importing READ importing NOTIFY importingChanged)

public:
    explicit DropImport(ProjectLibrary& library, QObject* parent = nullptr);

    /// The local files among the dropped URLs that are movies, pictures or sounds, in the order given.
    static QStringList mediaFiles(const QList<QUrl>& urls);
    /// Whether a drag carrying these URLs is worth offering to a drop target (one usable file at least).
    Q_INVOKABLE static bool accepts(const QVariantList& urls);

    /// A drop on home: a new video with the files, shown.
    Q_INVOKABLE void dropOnHome(const QVariantList& urls);
    /// A drop on a video of the list: the video is opened (when it is not the open one) and shown, and the
    /// files are added to it.
    Q_INVOKABLE void dropOnVideo(const QString& name, const QVariantList& urls);

    /// Files being copied in.
    int importing() const { return importing_; }

    QCoro::Task<int> importAsNewVideo(QStringList files);
    QCoro::Task<int> importInto(QString name, QStringList files);

signals:
    void importingChanged();
    /// A drop's files are in (`count` of them imported).
    void finished(int count);

private:
    static QList<QUrl> urlsOf(const QVariantList& urls);
    QCoro::Task<int> importAll(QStringList files);

    QPointer<ProjectLibrary> library_;
    int importing_ = 0;
};

}  // namespace kestrune
