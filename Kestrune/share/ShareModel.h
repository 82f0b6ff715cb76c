#pragma once

#include "Kestrune/storage/ShareInbox.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <atomic>
#include <memory>

namespace kestrune {

/// The share program's screen model: what was shared (files and `file:` URLs from the command line), the
/// projects the app published, and one hand-off into a new video or one of them. When the hand-off is
/// complete it wakes the app: through the running program's single-instance socket, else by starting the
/// program with `kestrune://shared`. `finished` then closes the program.
class ShareModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString summary READ summary CONSTANT)
    Q_PROPERTY(int total READ total CONSTANT)
    Q_PROPERTY(bool copying READ copying NOTIFY changed)
    Q_PROPERTY(int copied READ copied NOTIFY changed)
    Q_PROPERTY(bool failed READ failed WRITE setFailed NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QVariantList projects READ projectRows CONSTANT)

public:
    /// `arguments`: what the program was given, each a path or a URL; `container`: the app-group container
    /// (none: every hand-off fails).
    ShareModel(const QStringList& arguments, std::optional<QString> container, QObject* parent = nullptr);
    ~ShareModel() override;

    /// The shared items as local paths ("" for one that is not a local file), in the order given.
    QStringList items() const { return items_; }
    QString summary() const;
    int total() const { return int(items_.size()); }
    bool copying() const { return copying_; }
    int copied() const { return copied_; }
    bool failed() const { return failed_; }
    void setFailed(bool failed);
    QString progressText() const;
    QList<ShareInbox::Project> projects() const { return projects_; }
    /// For the rows: name, title, detail ("3 clips · 2 hours ago"), thumb (a file URL or empty).
    QVariantList projectRows() const;

    /// "1 clip", "0 clips", joined to the relative age of `updated` as of `now`.
    static QString projectDetail(const ShareInbox::Project& project, const QDateTime& now);
    /// The relative age in words: "now", "3 minutes ago", "yesterday", "5 days ago", ...
    static QString relativeAge(const QDateTime& date, const QDateTime& now);

    /// Hands the usable items off into the named project (empty: a new video). Ignored while one runs.
    Q_INVOKABLE void add(const QString& project);
    /// Ends at once; a hand-off under way is abandoned and its folder removed.
    Q_INVOKABLE void cancel();

    /// The socket to the running app (tests point it elsewhere) and the program started when none answers.
    void setSocketPath(const QString& path) { socketPath_ = path; }
    void setAppProgram(const QString& program) { appProgram_ = program; }

signals:
    void changed();
    /// The program should close; `opened`: the hand-off is complete and the app was woken.
    void finished(bool opened);

private:
    void openApp();

    QStringList items_;
    std::optional<QString> container_;
    QList<ShareInbox::Project> projects_;
    bool copying_ = false;
    int copied_ = 0;
    bool failed_ = false;
    bool done_ = false;
    std::shared_ptr<std::atomic_bool> cancelled_ = std::make_shared<std::atomic_bool>(false);
    QFuture<void> work_;
    /// The folder of a hand-off completed by the worker (read once the work is over).
    std::shared_ptr<QString> completed_ = std::make_shared<QString>();
    QString socketPath_;
    QString appProgram_;
};

}  // namespace kestrune
