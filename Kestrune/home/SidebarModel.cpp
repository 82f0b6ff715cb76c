/*
 * Turns the library's videos and the user's folders into one flat list of rows for a sidebar, and
 * carries out the actions started there. No rows are stored: the getters compute from the library,
 * the folders and the user defaults when called, and a single signal, changed, tells the view to
 * read them again. The toggles just write to the defaults, whose own signal then leads back to
 * changed. Library and folders are held by QPointer, so once either is gone rows() is empty; the
 * defaults are a plain reference and must outlive the model.
 */
#include "Kestrune/home/SidebarModel.h"

#include "Kestrune/account/AppConnectCard.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/NaturalOrder.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/UserDefaults.h"

#include <QSet>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>

namespace kestrune {

namespace {

const QString openKey = QStringLiteral("sidebarVideosOpen");
const QString collapsedKey = QStringLiteral("sidebarCollapsedFolders");

// A video is left out while it has no clips, no versions, the title "Untitled video" and noMedia
// unset. One difference is enough, so a renamed video without clips is listed. rows() and
// hiddenCount() share this test, which keeps the count equal to the videos the open list would
// hold.
bool listed(const ProjectSummary& summary) {
    return summary.clips >= 1 || summary.title != QLatin1String("Untitled video") || summary.versions > 0 ||
           summary.noMedia;
}

}  // namespace

SidebarModel::SidebarModel(ProjectLibrary& library, ProjectFolders& folders, UserDefaults& defaults,
                           QObject* parent)
    : QObject(parent), library_(&library), folders_(&folders), defaults_(defaults), now_([] {
          return QDateTime::currentDateTimeUtc();
      }) {
    // New summaries, another open project and entering or leaving home can alter the rows or the
    // highlights, so all three signals lead to the one changed signal.
    for (auto signal :
         {&ProjectLibrary::summariesChanged, &ProjectLibrary::currentChanged, &ProjectLibrary::atHomeChanged})
        connect(&library, signal, this, &SidebarModel::changed);
    connect(&folders, &ProjectFolders::foldersChanged, this, &SidebarModel::changed);
    connect(&folders, &ProjectFolders::placementChanged, this, &SidebarModel::changed);
    // A new folder started anywhere (menu, browser) opens the list, so the new folder shows.
    connect(&folders, &ProjectFolders::namingChanged, this, [this] {
        if (folders_ && folders_->naming() && folders_->naming()->isCreate() && !videosOpen())
            defaults_.setValue(openKey, true);
    });
    // Code that writes these two keys, the toggles below included, need not emit changed itself.
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == openKey || key == collapsedKey) emit changed();
    });
}

bool SidebarModel::videosOpen() const {
    return defaults_.boolValue(openKey, true);
}

int SidebarModel::hiddenCount() const {
    if (videosOpen() || !library_) return 0;
    const auto& all = library_->summaries();
    return int(std::count_if(all.begin(), all.end(), listed));
}

bool SidebarModel::projectsSelected() const {
    return library_ && library_->atHome() && page_ == QLatin1String("projects");
}

bool SidebarModel::exploreSelected() const {
    return library_ && library_->atHome() && page_ == QLatin1String("explore");
}

// Versions win over clips: 2 versions and 5 clips give "2 versions · …", 0 versions and 1 clip
// give "1 clip · …", and 0 of both gives "No media · …".
QString SidebarModel::subtitle(qint64 versions, qint64 clips, const QDateTime& updated,
                               const QDateTime& now) {
    QString count;
    if (versions >= 1)
        count =
            QStringLiteral("%1 %2").arg(versions).arg(QLatin1String(versions == 1 ? "version" : "versions"));
    else if (clips != 0)
        count = QStringLiteral("%1 %2").arg(clips).arg(QLatin1String(clips == 1 ? "clip" : "clips"));
    else
        count = QStringLiteral("No media");
    return count + QStringLiteral(" · ") + AppConnectCard::relativeWords(updated, now);
}

QVariantList SidebarModel::rows() const {
    QVariantList rows;
    if (!videosOpen() || !library_ || !folders_) return rows;
    std::vector<ProjectSummary> videos;
    for (const ProjectSummary& summary : library_->summaries())
        if (listed(summary)) videos.push_back(summary);
    // The clock is read once, so that all rows of one call measure their age from the same moment.
    const QDateTime now = now_();
    // At home the name to match is empty, so a named video is not marked selected even though the
    // library still has a current project.
    const QString open = library_->atHome() ? QString() : library_->current().name();
    const auto video = [&](const ProjectSummary& s, bool indented) {
        return QVariantMap{
            {"kind", "video"},
            {"name", s.name},
            {"title", s.title == QLatin1String("Untitled video") ? QStringLiteral("New video") : s.title},
            {"subtitle", subtitle(s.versions, s.clips, s.updated, now)},
            {"thumb", s.thumb ? QUrl::fromLocalFile(*s.thumb) : QUrl()},
            {"selected", s.name == open},
            {"working", library_->isWorking(s.name)},
            {"indented", indented},
        };
    };
    QList<ProjectFolders::Folder> folders = folders_->folders();
    std::sort(folders.begin(), folders.end(), [](const auto& x, const auto& y) {
        const int c = naturalCompare(x.name, y.name);
        // std::sort does not keep the order of equals, so folders whose names compare equal fall
        // back to their ids; otherwise they could swap places between calls.
        return c != 0 ? c < 0 : x.id < y.id;
    });
    if (folders.isEmpty()) {
        for (const ProjectSummary& s : videos) rows.append(video(s, false));
        if (videos.empty())
            rows.append(QVariantMap{{"kind", "empty"},
                                    {"text", "Your videos show up here. Drop footage here to start one."}});
        return rows;
    }
    const QStringList closed = collapsed();
    for (const ProjectFolders::Folder& folder : folders) {
        std::vector<const ProjectSummary*> inside;
        for (const ProjectSummary& s : videos)
            if (folders_->placement().value(s.name) == folder.id) inside.push_back(&s);
        const bool isClosed = closed.contains(folder.id);
        // The folder's row is added before the collapsed check, so a closed folder still shows its
        // name and count.
        rows.append(QVariantMap{{"kind", "folder"},
                                {"id", folder.id},
                                {"name", folder.name},
                                {"count", int(inside.size())},
                                {"collapsed", isClosed}});
        if (isClosed) continue;
        for (const ProjectSummary* s : inside) rows.append(video(*s, true));
        if (inside.empty())
            rows.append(QVariantMap{
                {"kind", "folderEmpty"}, {"name", folder.name}, {"text", "No videos in this folder."}});
    }
    const std::vector<ProjectSummary> unfiled = folders_->unfiled(videos);
    if (!unfiled.empty()) {
        rows.append(QVariantMap{{"kind", "label"}, {"text", "NO FOLDER"}});
        for (const ProjectSummary& s : unfiled) rows.append(video(s, false));
    }
    return rows;
}

QStringList SidebarModel::collapsed() const {
    // Skipping empty parts makes an empty stored value an empty list instead of a list with one
    // empty id. As "," is the separator, an id must not contain one.
    return defaults_.string(collapsedKey).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

bool SidebarModel::isCollapsed(const QString& id) const {
    return collapsed().contains(id);
}

void SidebarModel::toggleVideos() {
    defaults_.setValue(openKey, !videosOpen());
}

// Adds the id if it is missing and removes it if present, then stores the list sorted: with "b,c"
// stored, toggling "a" gives "a,b,c", and toggling "b" after that gives "a,c".
void SidebarModel::toggleFolder(const QString& id) {
    QStringList ids = collapsed();
    ids.removeDuplicates();
    if (ids.contains(id))
        ids.removeAll(id);
    else
        ids.append(id);
    std::sort(ids.begin(), ids.end());
    defaults_.setValue(collapsedKey, ids.join(QLatin1Char(',')));
}

void SidebarModel::goHome() {
    go(QStringLiteral("projects"));
}

void SidebarModel::go(const QString& page) {
    if (!library_ || (page != QLatin1String("projects") && page != QLatin1String("explore"))) return;
    library_->refresh();
    // The page is set before the library is told it is at home, so listeners to that second step
    // already read the new page.
    if (page != page_) {
        page_ = page;
        emit changed();
    }
    library_->setAtHome(true);
}

void SidebarModel::open(const QString& name) {
    if (!library_ || !ProjectLibrary::isProjectName(name) || !ProjectLibrary::projectNames().contains(name))
        return;
    // A project that is already current is not opened again. When opening fails the home page
    // stays up, because setAtHome(false) is not reached.
    if (library_->current().name() != name && !library_->open(name)) return;
    library_->setAtHome(false);
}

void SidebarModel::newFolder() {
    if (!folders_) return;
    // The list is opened and the draft and any pending deletion are reset before naming starts, so
    // the naming begins from a clean state.
    defaults_.setValue(openKey, true);
    folders_->setDraft(QString());
    folders_->setDeleting(std::nullopt);
    folders_->setNaming(ProjectFolders::Naming::create());
}

void SidebarModel::syncOnAppear() {
    if (!library_ || !folders_) return;
    library_->refresh();
    // The names come from all projects, not from the listed videos, so an untouched new video that
    // rows() hides is still among the names to keep.
    const QStringList names = ProjectLibrary::projectNames();
    folders_->prune(QSet<QString>(names.begin(), names.end()));
}

}  // namespace kestrune
