#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

namespace kestrune {

class ProjectFolders;

/// What the folder prompts show (`FolderPrompts`): the name card for a new or renamed folder and the
/// delete-folder confirmation, both following the prompt fields of a `ProjectFolders`, plus the entries of
/// a video's "Move to Folder" menu. The QML component (storage/FolderPrompts.qml) only draws this model.
class FolderPromptsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool namingOpen READ namingOpen NOTIFY namingChanged)
    Q_PROPERTY(bool renaming READ renaming NOTIFY namingChanged)
    Q_PROPERTY(QString cardTitle READ cardTitle NOTIFY namingChanged)
    Q_PROPERTY(QString cardSubtitle READ cardSubtitle NOTIFY namingChanged)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY namingChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool nameFocused READ nameFocused WRITE setNameFocused NOTIFY nameFocusedChanged)
    Q_PROPERTY(bool deleteOpen READ deleteOpen NOTIFY deletingChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deletingChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(QString deleteActionLabel READ deleteActionLabel CONSTANT)
    Q_PROPERTY(int foldersRevision READ foldersRevision NOTIFY foldersChanged)

public:
    /// `projectNames` lists the project folders of the projects root; the prompts prune placements of
    /// projects that are gone when the decorated screen appears.
    FolderPromptsModel(ProjectFolders& folders, std::function<QStringList()> projectNames,
                       QObject* parent = nullptr);
    /// Over `ProjectFolders::shared()` and the projects root's listing.
    explicit FolderPromptsModel(QObject* parent = nullptr);
    ~FolderPromptsModel() override;

    bool namingOpen() const;
    bool renaming() const;
    QString cardTitle() const;
    QString cardSubtitle() const;
    QString confirmLabel() const;
    QString placeholder() const { return QStringLiteral("Folder name"); }
    QString draft() const;
    void setDraft(const QString& draft);
    bool nameFocused() const { return nameFocused_; }
    void setNameFocused(bool focused);

    bool deleteOpen() const;
    QString deleteTitle() const;
    QString deleteMessage() const { return QStringLiteral("The videos in it stay in My projects, outside the folder."); }
    QString deleteActionLabel() const { return QStringLiteral("Delete folder"); }
    int foldersRevision() const { return foldersRevision_; }

    /// The decorated screen appeared: drop the placements of projects that no longer exist.
    Q_INVOKABLE void appeared();
    /// Return in the name field, or the confirm button.
    Q_INVOKABLE void commit();
    /// The scrim, "Cancel" or Escape.
    Q_INVOKABLE void cancel();
    /// "Delete folder" in the confirmation.
    Q_INVOKABLE void confirmDelete();
    /// Any other dismissal of the confirmation.
    Q_INVOKABLE void dismissDelete();

    // What the sidebar, the browser and the menu command do to open the prompts.
    Q_INVOKABLE void beginCreate();
    Q_INVOKABLE void beginRename(const QString& folderID);
    Q_INVOKABLE void beginDelete(const QString& folderID);

    /// The "Move to Folder" entries of a video: a list of maps with `label` (text) and `action`
    /// ("remove", "move" or "new").
    Q_INVOKABLE QVariantList moveMenu(const QString& project) const;
    /// Runs the entry at `index` of `moveMenu(project)`; an index out of range does nothing.
    Q_INVOKABLE void activateMoveEntry(const QString& project, int index);

signals:
    void namingChanged();
    void draftChanged();
    void nameFocusedChanged();
    void deletingChanged();
    void foldersChanged();

private:
    ProjectFolders& folders_;
    std::function<QStringList()> projectNames_;
    bool nameFocused_ = false;
    int foldersRevision_ = 0;
};

}  // namespace kestrune
