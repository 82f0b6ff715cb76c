#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>

namespace kestrune {

class ProjectFolders;
class ProjectLibrary;
class UserDefaults;

/// The wide window's sidebar list of videos: the folder sections (each collapsible, with its count), the
/// videos in no folder under "NO FOLDER", or the plain list while there is no folder. Untouched new videos
/// are left out. Whether the list is open (`sidebarVideosOpen`) and which folders are collapsed
/// (`sidebarCollapsedFolders`, their ids sorted and joined with ",") are kept in the user defaults.
/// Main thread.
class SidebarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool videosOpen READ videosOpen NOTIFY changed)
    Q_PROPERTY(int hiddenCount READ hiddenCount NOTIFY changed)
    Q_PROPERTY(bool projectsSelected READ projectsSelected NOTIFY changed)
    Q_PROPERTY(bool exploreSelected READ exploreSelected NOTIFY changed)
    /// The home page the window shows: "projects" or "explore". Only the sidebar's entries change it; it
    /// starts at "projects" with each window and is not stored.
    Q_PROPERTY(QString page READ page NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    SidebarModel(ProjectLibrary& library, ProjectFolders& folders, UserDefaults& defaults,
                 QObject* parent = nullptr);

    bool videosOpen() const;
    /// The number shown beside "VIDEOS" while the list is closed (0: none shown).
    int hiddenCount() const;
    /// "My projects" is highlighted: the videos page shows.
    bool projectsSelected() const;
    /// "Explore" is highlighted: the Explore page shows.
    bool exploreSelected() const;
    QString page() const { return page_; }
    /// Each row: `kind` ("folder", "video", "label", "folderEmpty" or "empty"), and for a folder `id`,
    /// `name`, `count`, `collapsed`; for a video `name`, `title`, `subtitle`, `thumb`, `selected`,
    /// `working`, `indented`; for the others `text`.
    QVariantList rows() const;

    Q_INVOKABLE void toggleVideos();
    Q_INVOKABLE void toggleFolder(const QString& id);
    Q_INVOKABLE bool isCollapsed(const QString& id) const;
    /// "My projects": refreshes the list and shows the videos page.
    Q_INVOKABLE void goHome();
    /// "My projects" or "Explore" ("projects" or "explore"): refreshes the list and shows that page.
    Q_INVOKABLE void go(const QString& page);
    Q_INVOKABLE void open(const QString& name);
    Q_INVOKABLE void newFolder();
    /// The sidebar came on screen: the list is read afresh and placements of deleted videos dropped.
    Q_INVOKABLE void syncOnAppear();

    /// "2 versions · yesterday", "1 clip · 5 minutes ago", "No media · now".
    static QString subtitle(qint64 versions, qint64 clips, const QDateTime& updated, const QDateTime& now);

    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

signals:
    void changed();

private:
    QStringList collapsed() const;

    QPointer<ProjectLibrary> library_;
    QPointer<ProjectFolders> folders_;
    UserDefaults& defaults_;
    std::function<QDateTime()> now_;
    QString page_ = QStringLiteral("projects");
};

}  // namespace kestrune
