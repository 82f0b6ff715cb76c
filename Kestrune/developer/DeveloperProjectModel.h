#pragma once

#include "KestruneCore/document/ProjectAnalysis.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

namespace kestrune {

class ProjectLibrary;
class ProjectStore;
struct ImportedClip;

/// The developer's view of the open project: whether it has an edit, each clip with its analysis state or
/// a summary of its record, imports under way, the details of one clip's analysis, importing videos and
/// clearing all local data. It only reads the records; it writes nothing itself. Main thread.
class DeveloperProjectModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasEdit READ hasEdit NOTIFY changed)
    Q_PROPERTY(QVariantList clips READ clips NOTIFY changed)
    Q_PROPERTY(int importing READ importing NOTIFY changed)
    Q_PROPERTY(QString folder READ folder NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)

public:
    DeveloperProjectModel(ProjectLibrary& library, QObject* parent = nullptr);

    bool hasEdit() const;
    QVariantList clips() const;
    int importing() const;
    QString folder() const;
    QString title() const;

    /// The summary line of a clip whose analysis is done: "%.1f s · %lld chunks · %lld words".
    static QString summary(const ClipAnalysis& analysis);
    /// "Rotation tag looks wrong; turned %lld°" when the record suggests turning it; empty otherwise.
    static QString rotationNote(const ClipAnalysis& analysis);
    /// One clip's row: id, state ("queued", "analyzing", "failed", "done"), stage, progress, message,
    /// summary, rotation, thumb (a file URL or empty) and enabled (a record exists).
    static QVariantMap row(const ImportedClip& clip, const std::optional<ClipAnalysis>& analysis, const QString& dir);
    /// The details of a record: chunks (range, text), faces, orientation, labels (heading, words), timings
    /// (key, value), and the pause map's drawing data (hop, db, threshold, spans, duration).
    static QVariantMap details(const ClipAnalysis& analysis);

    /// The details of the clip `id`; empty when it has no analysis record.
    Q_INVOKABLE QVariantMap clipDetails(const QString& id) const;
    /// Imports the videos chosen in the file dialog (file URLs); an empty choice imports nothing.
    Q_INVOKABLE void importVideos(const QList<QUrl>& files);
    /// Deletes every project and the caches; with `includingSettings` the connection settings too.
    Q_INVOKABLE void clearAll(bool includingSettings);

signals:
    void changed();

private:
    void follow();

    ProjectLibrary& library_;
    QPointer<ProjectStore> store_;
};

}  // namespace kestrune
