#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace kestrune {

class Exporter;
class ProjectLibrary;
class ProjectStore;
struct RenderSummary;

/// The developer's view of the open video's current edit and its latest render: the edit's row (its length
/// and pieces, and the render queue's state: rendering, ready to watch or the last failure) and the player
/// screen's figures, Render again and Save. It follows the render queue and the open video; the edit file
/// is read again at every change, nothing is kept between. Main thread.
class EditPlayerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasEdit READ hasEdit NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool rendering READ rendering NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QUrl latest READ latest NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString figures READ figures NOTIFY changed)
    Q_PROPERTY(QString saved READ saved NOTIFY savedChanged)
    Q_PROPERTY(bool canRenderAgain READ canRenderAgain NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    EditPlayerModel(ProjectLibrary& library, Exporter& queue, QObject* parent = nullptr);

    /// The row's title for an edit file's bytes: "Edit" when there are none or they do not decode, else
    /// "%.1f s · %d pieces".
    static QString titleFor(const ProjectStore& store, const QByteArray* bytes);
    /// "%.1f s · %.1f LUFS · rendered in %.1f s".
    static QString figuresFor(const RenderSummary& summary);

    bool hasEdit() const;
    QString title() const;
    bool rendering() const;
    double progress() const;
    QUrl latest() const;
    QString error() const;
    /// The last render's figures; empty unless the queue has both a summary and a latest movie.
    QString figures() const;
    QString saved() const { return saved_; }
    bool canRenderAgain() const { return !rendering(); }
    bool canSave() const { return latest().isValid() && !rendering(); }

    /// Renders the unchanged edit again: the queue forgets what it rendered last, then renders the latest.
    Q_INVOKABLE void renderAgain();
    /// Copies the latest movie into the Videos folder; `saved` then says where, or why not.
    Q_INVOKABLE void save();

signals:
    void changed();
    void savedChanged();

private:
    void follow();

    ProjectLibrary& library_;
    QPointer<Exporter> queue_;
    QPointer<ProjectStore> store_;
    QString saved_;
};

}  // namespace kestrune
