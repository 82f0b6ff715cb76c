#pragma once

#include "Kestrune/storage/ProjectSummary.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <vector>

namespace kestrune {

class ProjectLibrary;
class ProjectFolders;
class UserDefaults;

/// The projects browser: the user's counted videos that match the search, in the chosen sort, as a list
/// model for the grid and the list; the header's count, the search prompt, which content shows, and the
/// delete confirmation. Layout and sort are the shared settings `projectsLayout` and `projectsSort`.
class ProjectsBrowserModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString sort READ sort WRITE setSort NOTIFY sortChanged)
    Q_PROPERTY(QString layout READ layout WRITE setLayout NOTIFY layoutChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY shownChanged)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY shownChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY shownChanged)
    Q_PROPERTY(bool searchVisible READ searchVisible NOTIFY shownChanged)
    Q_PROPERTY(QString searchPrompt READ searchPrompt NOTIFY shownChanged)
    Q_PROPERTY(QString content READ content NOTIFY shownChanged)
    Q_PROPERTY(bool deleteOpen READ deleteOpen NOTIFY deletingChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deletingChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(QVariantList folders READ folderList NOTIFY foldersChanged)
    Q_PROPERTY(QString folderContent READ folderContent NOTIFY folderContentChanged)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)

public:
    enum Role {
        nameRole = Qt::UserRole + 1,
        titleRole,
        updatedRole,
        clipsRole,
        versionsRole,
        thumbRole,
        detailRole,
        folderRole,
        displayTitleRole,
        subtitleRole,
        latestRenderRole,
        workingRole,
        sectionRole
    };

    ProjectsBrowserModel(ProjectLibrary& library, UserDefaults& defaults, ProjectFolders* folders = nullptr,
                         QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString query() const { return query_; }
    void setQuery(const QString& query);
    QString sort() const;
    void setSort(const QString& sort);
    QString layout() const;
    void setLayout(const QString& layout);
    int visibleCount() const { return visibleCount_; }
    int shownCount() const { return int(shown_.size()); }
    QString countText() const;
    bool searchVisible() const { return visibleCount_ >= 5; }
    QString searchPrompt() const { return QStringLiteral("Search %1 videos").arg(visibleCount_); }
    /// "collection", "noResults" or "empty".
    QString content() const;
    /// What a browser with the folder service shows: "sections" while there are folders (unless a search
    /// matches nothing: "noResults"), else `content()`.
    QString folderContent() const;
    /// The groups of a browser with folders, in order: each shown folder as {id, name, count}, then the
    /// videos outside every folder as {id: "", name: "", count} when there are any. `sectionRole` of a
    /// video is the id of its group.
    QVariantList sections() const { return sections_; }
    bool deleteOpen() const { return !deleting_.isEmpty(); }
    QString deleteTitle() const;
    QString deleteMessage() const {
        return QStringLiteral(
            "Its clips, edits and versions are removed from Kestro. Your original files stay.");
    }
    const std::vector<ProjectSummary>& shown() const { return shown_; }

    Q_INVOKABLE QString nameAt(int row) const;
    /// The folders in display order, as {id, name} maps.
    Q_INVOKABLE QVariantList folderList() const;
    Q_INVOKABLE void requestDelete(const QString& name);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE bool rename(const QString& name, const QString& title);
    /// Tells the views that the projects' busy states may have changed (a chat started or ended a turn).
    Q_INVOKABLE void workingChanged();
    /// Tells the views that the clock moved on, for the ages in the subtitles.
    void timePassed();
    /// Whether a summary counts as a video (an untouched new project does not).
    static bool counted(const ProjectSummary& summary);
    /// Whether every word of the query begins a word of the text, or (for query words of five letters or
    /// more) is one edit away from a text word of four or more letters, whole or over its first letters.
    static bool matches(const QString& query, const QString& text);

signals:
    void queryChanged();
    void sortChanged();
    void layoutChanged();
    void shownChanged();
    void deletingChanged();
    void foldersChanged();
    void sectionsChanged();
    void folderContentChanged();

private:
    void rebuild();
    void changedRows(QList<int> roles);
    QString sectionOf(const QString& name) const;
    QVariantList groups() const;
    void updateSections();

    QPointer<ProjectLibrary> library_;
    UserDefaults& defaults_;
    QPointer<ProjectFolders> folders_;
    QString query_;
    QString deleting_;
    int visibleCount_ = 0;
    std::vector<ProjectSummary> shown_;
    QTimer* clock_ = nullptr;
    QVariantList sections_;
};

}  // namespace kestrune
