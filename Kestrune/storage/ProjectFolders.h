#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "Kestrune/storage/ProjectSummary.h"

namespace kestrune {

/// The folders of the projects list: labels kept beside the projects in `folders.json` at the projects
/// root. No project folder on disk ever moves; a video sits in at most one folder. One app-wide instance
/// (`shared()`), used on the main thread; it is also the model of the folder prompts (the name card and
/// the delete confirmation). Every field notifies only when it really changes. Every operation that
/// changes `folders` or `placement` saves before it returns.
class ProjectFolders : public QObject {
    Q_OBJECT
public:
    /// One folder: `id` is its identity, `name` what the user sees.
    struct Folder {
        QString id;
        QString name;
        bool operator==(const Folder&) const = default;
    };

    /// The open name card: renaming the folder of `id`, or making a new one.
    class Naming {
    public:
        static Naming create() { return Naming({}); }
        static Naming rename(const QString& id) { return Naming(id); }
        bool isCreate() const { return !id_; }
        bool isRename() const { return id_.has_value(); }
        /// The id of the folder being renamed; empty for `create`.
        QString renameID() const { return id_.value_or(QString()); }
        bool operator==(const Naming&) const = default;

    private:
        explicit Naming(std::optional<QString> id) : id_(std::move(id)) {}
        std::optional<QString> id_;
    };

    /// The record stored in `folders.json`.
    struct File {
        QList<Folder> folders;
        QMap<QString, QString> placement;

        /// Compact JSON, keys sorted, "/" escaped.
        QByteArray encode() const;
        /// Both keys required; every folder needs `id` and `name` (strings); placement values are strings.
        /// Nothing when the text does not decode.
        static std::optional<File> decode(const QByteArray& bytes);
    };

    /// An entry of a video's "Move to Folder" menu.
    struct MoveMenuEntry {
        enum class Action { removeFromFolder, moveToFolder, newFolder };
        Action action;
        QString label;
        /// The target folder of `moveToFolder`; empty otherwise.
        QString folderID;
        bool operator==(const MoveMenuEntry&) const = default;
    };

    /// The app-wide instance over the projects root, made on first use.
    static ProjectFolders& shared();

    /// An instance over `directory` (the projects root); loads `folders.json` from it.
    explicit ProjectFolders(const QString& directory, QObject* parent = nullptr);
    ~ProjectFolders() override;

    const QList<Folder>& folders() const { return folders_; }
    const QMap<QString, QString>& placement() const { return placement_; }
    const std::optional<Naming>& naming() const { return naming_; }
    const std::optional<Folder>& deleting() const { return deleting_; }
    const QString& draft() const { return draft_; }
    const QString& directory() const { return directory_; }
    qint64 sequence() const { return sequence_; }
    /// `folders.json` in the directory.
    QString filePath() const;

    void setNaming(const std::optional<Naming>& naming);
    void setDeleting(const std::optional<Folder>& folder);
    void setDraft(const QString& draft);

    /// Reads `folders.json` (run once, by the constructor). Never writes.
    void load();
    /// Writes `folders.json`, or deletes it when there are neither folders nor placements. A file that was
    /// there but could not be read or decoded at load is first kept aside under another name, so that its
    /// content is never lost; when that fails, nothing is written.
    void save();

    /// "f" + milliseconds since 1970 + "-" + the next sequence number.
    QString newID();
    Folder create(const QString& name);
    void rename(const QString& id, const QString& name);
    /// Deletes the folder (`delete` in the model's vocabulary); its videos become unfiled.
    void deleteFolder(const QString& id);
    void move(const QString& project, const std::optional<QString>& folderID);
    void removeFromFolder(const QString& project);
    /// The folder the video sits in, when that folder exists.
    std::optional<QString> folderID(const QString& project) const;
    /// The summaries, in the given order, that sit in no existing folder.
    std::vector<ProjectSummary> unfiled(const std::vector<ProjectSummary>& summaries) const;
    /// Drops the placements of projects not in `keeping`; saves only when something was dropped.
    void prune(const QSet<QString>& keeping);
    /// The folders in display order: names in the locale's file-browser order (case ignored, numbers by
    /// value), equal names by id.
    QList<Folder> sortedFolders() const;

    void beginCreate();
    void beginRename(const QString& id);
    /// Applies the open name card: closes it, then makes or renames the folder.
    void commitNaming();
    /// Closes the name card without a change.
    void cancelNaming();

    /// The "Move to Folder" entries for a video.
    std::vector<MoveMenuEntry> moveMenu(const QString& project) const;
    /// Runs an entry of `moveMenu(project)`.
    void perform(const QString& project, const MoveMenuEntry& entry);

    /// Empties folders and placements in memory without saving (the projects root is being erased).
    void clearForErase();

    /// Trimmed of white space and line breaks, "Untitled folder" when nothing is left, at most 80
    /// user-perceived characters.
    static QString cleanName(const QString& name);

signals:
    void foldersChanged();
    void placementChanged();
    void namingChanged();
    void deletingChanged();
    void draftChanged();
    void sequenceChanged();

private:
    void setFolders(const QList<Folder>& folders);
    void setPlacement(const QMap<QString, QString>& placement);
    bool hasFolder(const QString& id) const;

    QList<Folder> folders_;
    QMap<QString, QString> placement_;
    std::optional<Naming> naming_;
    std::optional<Folder> deleting_;
    QString draft_;
    QString directory_;
    qint64 sequence_ = 0;
    /// The file existed at load but could not be read or decoded; the next save keeps it aside first.
    bool keepAsideBeforeSave_ = false;
};

}  // namespace kestrune
