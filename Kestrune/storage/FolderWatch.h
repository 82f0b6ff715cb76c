#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <chrono>
#include <memory>

class QJsonObject;
class QTimer;

namespace kestrune {

class ServerToolCall;

/// The projects folder as a way for outside tools to edit: keeps the guide files `README.md`, `CLAUDE.md`
/// and `EDIT-GUIDE.md` in the projects root, and polls every project's `edit.json`. A change that the
/// program did not write itself is checked with the tool server's `set_edit`; the outcome goes to the
/// project's `edit-status.json`, and a rejected attempt to `edit.rejected.json` with the last good edit put
/// back. App-wide; main thread.
class FolderWatch : public QObject {
    Q_OBJECT
public:
    static FolderWatch& shared();

    /// Works on the projects root of `projectsRoot()` and calls tools through `tools`, which must outlive it.
    explicit FolderWatch(ServerToolCall& tools, QObject* parent = nullptr);
    ~FolderWatch() override;

    /// Seeds the known edits, writes the guide files, fetches the edit guide and starts the scan timer.
    /// Runs once; later calls do nothing.
    void start();

    /// Called by every writer of `edit.json` in the program right before it writes `bytes`, so that the
    /// scan does not take the program's own save for an outside edit; the bytes become the last good edit.
    void recordOwnEdit(const QString& projectFolderName, const QByteArray& bytes);

    /// One scan of every project's `edit.json` (read and hashed on a worker thread), then the project table.
    /// A tick while a scan runs does nothing; the project a check is started for is busy once it ends.
    void tick();
    /// Checks and applies or rejects one outside edit; `bytes` is what the scan read.
    QCoro::Task<> applyFolderEdit(QString projectName, QByteArray bytes, QString editPath);
    QCoro::Task<> rejectFolderEdit(QString projectFolder, QString editPath, QByteArray attempt,
                                   QStringList problems);
    /// Rewrites the guide files when the project table changed.
    void refreshIndex();
    QString indexRow(const QString& projectName) const;
    void writeReadme();
    /// Fetches the edit guide's topics and writes `EDIT-GUIDE.md` when any came back. Like a check, it ends
    /// when the watch is destroyed, its request aborted.
    QCoro::Task<> refreshGuide();

    /// Whether a check of the project runs now.
    bool isBusy(const QString& projectName) const { return busy_.contains(projectName); }
    /// Whether a check or a scan runs now.
    bool hasBusyProjects() const { return !busy_.isEmpty() || scanning_; }

    /// Scan interval (1.5 s) and the wait before a check reads the file again (0.6 s); tests shorten them.
    void setScanInterval(std::chrono::milliseconds interval) { scanInterval_ = interval; }
    void setSettleDelay(std::chrono::milliseconds delay) { settleDelay_ = delay; }

    /// The fixed texts of the guide files.
    static QString readmeHead();
    static QString readmeTail();
    static QString editGuideHeader();
    static QString renderText();
    static QString rejectedNote();

signals:
    /// A check of the project has ended; its status is on disk.
    void checkFinished(const QString& projectName);
    /// The edit guide's topics have all been asked for (whether or not `EDIT-GUIDE.md` was written).
    void guideRefreshed();

private:
    QString root() const;
    QCoro::Task<> runCheck(QString projectName, QByteArray bytes, QString editPath);
    QCoro::Task<> scan();
    void writeStatus(const QString& projectFolder, const QJsonObject& status);

    /// Every project folder seen by a scan: an `edit.json` that appears in one of them is a change.
    QSet<QString> seenProjects_;
    ServerToolCall& tools_;
    std::unique_ptr<QTimer> timer_;
    QHash<QString, QString> known_;
    QSet<QString> busy_;
    bool scanning_ = false;
    QString lastIndex_;
    QHash<QString, QByteArray> lastGood_;
    std::chrono::milliseconds scanInterval_{1500};
    std::chrono::milliseconds settleDelay_{600};
};

}  // namespace kestrune
