/*
 * Keeps a filtered and sorted copy of the library's summaries and serves it to the views row by
 * row. Changes of the library, the sort setting or the query all end in rebuild(), which resets
 * the model only when the rows or the total differ. Folder moves, busy states and passing minutes
 * touch single roles through changedRows instead. The folder groups are worked out from the same
 * rows and held in sections_, so updateSections has to run after the rows are in place.
 */
#include "Kestrune/home/ProjectsBrowserModel.h"

#include "Kestrune/home/SidebarModel.h"

#include "Kestrune/storage/NaturalOrder.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/document/ExploreSearch.h"

#include <QLocale>
#include <QUrl>
#include <algorithm>

namespace kestrune {

ProjectsBrowserModel::ProjectsBrowserModel(ProjectLibrary& library, UserDefaults& defaults,
                                           ProjectFolders* folders, QObject* parent)
    : QAbstractListModel(parent), library_(&library), defaults_(defaults), folders_(folders) {
    connect(&library, &ProjectLibrary::summariesChanged, this, &ProjectsBrowserModel::rebuild);
    // setSort and setLayout only write the setting; the model reacts here, so a change made
    // anywhere else in the program takes the same path.
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("projectsSort")) {
            emit sortChanged();
            rebuild();
        } else if (key == QLatin1String("projectsLayout")) {
            emit layoutChanged();
        }
    });
    if (folders_) {
        // A move changes the videos' folder and group only: tell the views without rebuilding the list.
        const auto refreshFolders = [this] {
            changedRows({folderRole, sectionRole});
            emit foldersChanged();
            emit folderContentChanged();
            updateSections();
        };
        connect(folders_, &ProjectFolders::placementChanged, this, refreshFolders);
        connect(folders_, &ProjectFolders::foldersChanged, this, refreshFolders);
    }
    // The subtitles give each video's age ("5 minutes ago"): they are read again as the minutes pass.
    clock_ = new QTimer(this);
    clock_->setInterval(std::chrono::minutes(1));
    connect(clock_, &QTimer::timeout, this, &ProjectsBrowserModel::timePassed);
    clock_->start();
    rebuild();
}

void ProjectsBrowserModel::changedRows(QList<int> roles) {
    // With no rows the last index would be row -1, which is invalid, so nothing is sent; three
    // rows give the range 0 to 2.
    if (!shown_.empty()) emit dataChanged(index(0), index(int(shown_.size()) - 1), roles);
}

void ProjectsBrowserModel::workingChanged() {
    changedRows({workingRole});
}

void ProjectsBrowserModel::timePassed() {
    changedRows({subtitleRole});
}

bool ProjectsBrowserModel::counted(const ProjectSummary& s) {
    // A project still called "Untitled video" with no clips, no versions and noMedia unset is left
    // out; any one of the four is enough to count it.
    return s.clips > 0 || s.title != QLatin1String("Untitled video") || s.versions > 0 || s.noMedia;
}

bool ProjectsBrowserModel::matches(const QString& query, const QString& text) {
    // The Explore search's matcher, over the title alone.
    return ExploreSearch::exploreMatches(query.toStdString(), {text.toStdString()});
}

QString ProjectsBrowserModel::sort() const {
    const QString s = defaults_.string(QStringLiteral("projectsSort"));
    // A missing or unknown setting reads as "recent", the same order rebuild() falls back to.
    return (s == QLatin1String("oldest") || s == QLatin1String("name")) ? s : QStringLiteral("recent");
}

void ProjectsBrowserModel::setSort(const QString& sort) {
    defaults_.setValue(QStringLiteral("projectsSort"), sort);
}

QString ProjectsBrowserModel::layout() const {
    return defaults_.string(QStringLiteral("projectsLayout")) == QLatin1String("list")
               ? QStringLiteral("list")
               : QStringLiteral("grid");
}

void ProjectsBrowserModel::setLayout(const QString& layout) {
    defaults_.setValue(QStringLiteral("projectsLayout"), layout);
}

void ProjectsBrowserModel::setQuery(const QString& query) {
    if (query == query_) return;
    // Stored before the signal and the rebuild, since both read the new query.
    query_ = query;
    emit queryChanged();
    rebuild();
}

// The total is taken before the search filter and the rows after it: with seven counted videos of
// which two match, visibleCount_ is 7 and shown_ holds 2, so the header and the search prompt
// don't shrink while the user types.
void ProjectsBrowserModel::rebuild() {
    std::vector<ProjectSummary> shown;
    int counted = 0;
    if (library_) {
        for (const ProjectSummary& s : library_->summaries()) {
            if (!this->counted(s)) continue;
            ++counted;
            if (matches(query_, s.title)) shown.push_back(s);
        }
    }
    const QString order = sort();
    if (order == QLatin1String("oldest")) {
        // A stable sort in each branch keeps videos that compare equal in the library's order, so
        // they don't swap places between rebuilds.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const auto& a, const auto& b) { return a.updated < b.updated; });
    } else if (order == QLatin1String("name")) {
        std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
            return naturalCompare(a.title, b.title) < 0;
        });
    } else {
        std::stable_sort(shown.begin(), shown.end(),
                         [](const auto& a, const auto& b) { return a.updated > b.updated; });
    }
    // Without a reset the views keep their scroll position and selection. The total is compared
    // too, because a new video that doesn't match the search changes the count but not the rows.
    if (shown == shown_ && counted == visibleCount_) {
        // The same videos: only the ages may read differently now.
        timePassed();
        updateSections();
        return;
    }
    beginResetModel();
    // Both fields change inside the reset, so whoever answers its end finds rows and total in
    // step.
    shown_ = std::move(shown);
    visibleCount_ = counted;
    endResetModel();
    emit shownChanged();
    emit folderContentChanged();
    updateSections();
}

int ProjectsBrowserModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant ProjectsBrowserModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(shown_.size())) return {};
    const ProjectSummary& s = shown_[size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case titleRole:
            return s.title;
        case nameRole:
            return s.name;
        case updatedRole:
            return QLocale().toString(s.updated.toLocalTime(), QLocale::ShortFormat);
        case clipsRole:
            return qint64(s.clips);
        case versionsRole:
            return qint64(s.versions);
        case thumbRole:
            return s.thumb ? QUrl::fromLocalFile(*s.thumb) : QUrl();
        case detailRole: {
            // One clip and two versions read "1 clip · 2 versions"; without versions the clips
            // stand alone, even as "0 clips".
            const QString clips =
                s.clips == 1 ? QStringLiteral("1 clip") : QStringLiteral("%1 clips").arg(s.clips);
            if (s.versions == 0) return clips;
            return clips + QStringLiteral(" · ") +
                   (s.versions == 1 ? QStringLiteral("1 version")
                                    : QStringLiteral("%1 versions").arg(s.versions));
        }
        case displayTitleRole:
            // Only the shown text differs: the stored title stays "Untitled video", which
            // counted() compares with, and titleRole still returns it.
            return s.title == QLatin1String("Untitled video") ? QStringLiteral("New video") : s.title;
        case subtitleRole:
            return SidebarModel::subtitle(s.versions, s.clips, s.updated, QDateTime::currentDateTimeUtc());
        case latestRenderRole:
            return s.latestRender ? QUrl::fromLocalFile(*s.latestRender) : QUrl();
        case workingRole:
            return library_ && library_->isWorking(s.name);
        case sectionRole:
            return sectionOf(s.name);
        case folderRole: {
            if (!folders_) return QString();
            // The video can hold the id of a folder that no longer exists; it then reads as having
            // none, as in sectionOf.
            const auto id = folders_->folderID(s.name);
            if (!id) return QString();
            for (const auto& f : folders_->folders())
                if (f.id == *id) return f.name;
            return QString();
        }
        default:
            return {};
    }
}

QHash<int, QByteArray> ProjectsBrowserModel::roleNames() const {
    return {{nameRole, "name"},     {titleRole, "title"},       {updatedRole, "updated"},
            {clipsRole, "clips"},   {versionsRole, "versions"}, {thumbRole, "thumb"},
            {detailRole, "detail"}, {folderRole, "folder"},     {displayTitleRole, "displayTitle"},
            {subtitleRole, "subtitle"}, {latestRenderRole, "latestRender"}, {workingRole, "working"},
            {sectionRole, "section"}};
}

QString ProjectsBrowserModel::countText() const {
    return visibleCount_ == 1 ? QStringLiteral("1 video") : QStringLiteral("%1 videos").arg(visibleCount_);
}

QString ProjectsBrowserModel::content() const {
    // A search without matches is told apart from having no videos: with no counted video the
    // answer is "empty" whatever the query.
    if (visibleCount_ > 0 && shown_.empty()) return QStringLiteral("noResults");
    if (visibleCount_ > 0) return QStringLiteral("collection");
    return QStringLiteral("empty");
}

QString ProjectsBrowserModel::folderContent() const {
    // Once there is a folder, "sections" shows even without videos, so empty folders stay in view.
    if (!folders_ || folders_->folders().isEmpty()) return content();
    return !query_.isEmpty() && shown_.empty() ? QStringLiteral("noResults") : QStringLiteral("sections");
}

QString ProjectsBrowserModel::sectionOf(const QString& name) const {
    if (!folders_) return QString();
    const auto id = folders_->folderID(name);
    // The empty id means outside every folder, and groups() counts under the same key, so each
    // shown video falls into exactly one group.
    if (!id) return QString();
    for (const auto& f : folders_->folders())
        if (f.id == *id) return f.id;
    return QString();  // a folder that is gone: outside every folder
}

void ProjectsBrowserModel::updateSections() {
    // The sections' views are rebuilt when the list changes: only a real change is announced.
    QVariantList now = groups();
    if (now == sections_) return;
    sections_ = std::move(now);
    emit sectionsChanged();
}

// Counts the shown rows by section id, then lists the folders in display order. Two videos in one
// folder and one outside give that folder with 2, then the empty id with 1; a folder without
// videos is listed with 0 unless a search is on.
QVariantList ProjectsBrowserModel::groups() const {
    QVariantList list;
    if (!folders_ || folders_->folders().isEmpty()) return list;
    QHash<QString, int> counts;
    for (const ProjectSummary& s : shown_) ++counts[sectionOf(s.name)];
    for (const auto& folder : folders_->sortedFolders()) {
        const int count = counts.value(folder.id);
        // While searching, a folder without a match is left out, header and all.
        if (!query_.isEmpty() && count == 0) continue;
        list.append(QVariantMap{{QStringLiteral("id"), folder.id},
                                {QStringLiteral("name"), folder.name},
                                {QStringLiteral("count"), count}});
    }
    if (const int outside = counts.value(QString()); outside > 0)
        list.append(QVariantMap{{QStringLiteral("id"), QString()},
                                {QStringLiteral("name"), QString()},
                                {QStringLiteral("count"), outside}});
    return list;
}

QString ProjectsBrowserModel::nameAt(int row) const {
    return row >= 0 && row < int(shown_.size()) ? shown_[size_t(row)].name : QString();
}

QVariantList ProjectsBrowserModel::folderList() const {
    QVariantList list;
    if (!folders_) return list;
    for (const auto& folder : folders_->sortedFolders())
        list.append(QVariantMap{{QStringLiteral("id"), folder.id}, {QStringLiteral("name"), folder.name}});
    return list;
}

QString ProjectsBrowserModel::deleteTitle() const {
    // Stays in place when the project is no longer among the summaries, so the question still
    // reads as a sentence.
    QString title = QStringLiteral("this video");
    if (library_ && !deleting_.isEmpty()) {
        for (const auto& s : library_->summaries())
            if (s.name == deleting_) title = s.title;
    }
    return QStringLiteral("Delete ") + title + QStringLiteral("?");
}

void ProjectsBrowserModel::requestDelete(const QString& name) {
    // An empty name closes an open confirmation, since deleteOpen only looks at whether deleting_
    // is empty.
    if (name == deleting_) return;
    deleting_ = name;
    emit deletingChanged();
}

void ProjectsBrowserModel::confirmDelete() {
    if (library_ && !deleting_.isEmpty() && ProjectLibrary::isProjectName(deleting_)) {
        library_->deleteProject(deleting_);
        if (folders_) {
            // Read after the deletion, so that prune gets the projects that remain.
            const QStringList names = ProjectLibrary::projectNames();
            folders_->prune(QSet<QString>(names.begin(), names.end()));
        }
    }
    // Closes the confirmation on every path, whether or not something was deleted.
    cancelDelete();
}

void ProjectsBrowserModel::cancelDelete() {
    if (deleting_.isEmpty()) return;
    deleting_.clear();
    emit deletingChanged();
}

bool ProjectsBrowserModel::rename(const QString& name, const QString& title) {
    return library_ && library_->rename(name, title);
}

}  // namespace kestrune
