/*
 * Keeps the list of folders and a map from project name to folder id in memory, and mirrors both
 * to folders.json. Operations change a copy, hand it to a setter that signals only on a real
 * difference, and then save. A placement counts only while its folder exists, which is checked at
 * load and again at each lookup. The prompt fields lead back into the same operations:
 * commitNaming() ends in create() or rename().
 */
#include "Kestrune/storage/ProjectFolders.h"

#include "Kestrune/storage/NaturalOrder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <map>
#include <string>

#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/document/JSONWriter.h"
#include "KestruneCore/document/WhiteSpace.h"

namespace kestrune {

namespace {

constexpr int kMaxNameLength = 80;

}  // namespace

// MARK: - Lifecycle

ProjectFolders& ProjectFolders::shared() {
    // Allocated once and not deleted, so the reference stays valid even while other static objects
    // are being destroyed at exit.
    static ProjectFolders* instance = new ProjectFolders(projectsRoot());
    return *instance;
}

ProjectFolders::ProjectFolders(const QString& directory, QObject* parent)
    : QObject(parent), directory_(directory) {
    load();
}

ProjectFolders::~ProjectFolders() = default;

QString ProjectFolders::filePath() const { return QDir(directory_).filePath(QStringLiteral("folders.json")); }

void ProjectFolders::load() {
    keepAsideBeforeSave_ = false;
    const QString path = filePath();
    bool ok = false;
    QByteArray bytes = FileOps::readAll(path, &ok);
    std::optional<File> file = ok ? File::decode(bytes) : std::nullopt;
    // A missing, an unreadable and an undecodable file all end with empty fields; whether a file
    // exists tells the first case from the other two.
    if (!file) {
        // A file that is there but does not read is not ours to lose: the next save moves it aside.
        keepAsideBeforeSave_ = QFileInfo::exists(path);
        setFolders({});
        setPlacement({});
        return;
    }
    // Folders go in before the placements are filtered, because hasFolder() reads folders_. A
    // placement that names an unknown folder is dropped in memory only; the file keeps it until
    // the next save.
    setFolders(file->folders);
    QMap<QString, QString> placement;
    for (auto it = file->placement.cbegin(); it != file->placement.cend(); ++it)
        if (hasFolder(it.value())) placement.insert(it.key(), it.value());
    setPlacement(placement);
}

void ProjectFolders::save() {
    const QString path = filePath();
    if (keepAsideBeforeSave_) {
        // When the old file cannot be moved aside the flag stays set, so the next save tries again
        // instead of writing over it. If the file has disappeared since load there is nothing to
        // keep, and saving goes on.
        if (QFileInfo::exists(path) && FileOps::keepAside(path).isEmpty()) return;
        keepAsideBeforeSave_ = false;
    }
    // No file and an empty record mean the same to load(), so an empty state leaves nothing on
    // disk.
    if (folders_.isEmpty() && placement_.isEmpty()) {
        QFile::remove(path);
        return;
    }
    File file{folders_, placement_};
    FileOps::writeAtomically(path, file.encode());
}

// MARK: - Observed fields

void ProjectFolders::setFolders(const QList<Folder>& folders) {
    if (folders_ == folders) return;
    folders_ = folders;
    emit foldersChanged();
}

void ProjectFolders::setPlacement(const QMap<QString, QString>& placement) {
    if (placement_ == placement) return;
    placement_ = placement;
    emit placementChanged();
}

void ProjectFolders::setNaming(const std::optional<Naming>& naming) {
    if (naming_ == naming) return;
    naming_ = naming;
    emit namingChanged();
}

void ProjectFolders::setDeleting(const std::optional<Folder>& folder) {
    if (deleting_ == folder) return;
    deleting_ = folder;
    emit deletingChanged();
}

void ProjectFolders::setDraft(const QString& draft) {
    if (draft_ == draft) return;
    draft_ = draft;
    emit draftChanged();
}

bool ProjectFolders::hasFolder(const QString& id) const {
    return std::any_of(folders_.cbegin(), folders_.cend(), [&](const Folder& f) { return f.id == id; });
}

// MARK: - Operations

QString ProjectFolders::newID() {
    // The counter keeps two ids made in the same millisecond apart, as in f1700000000000-1 and
    // f1700000000000-2. It starts from 0 in each instance, so across runs it is the time that
    // separates them.
    ++sequence_;
    emit sequenceChanged();
    return QStringLiteral("f%1-%2").arg(QDateTime::currentMSecsSinceEpoch()).arg(sequence_);
}

ProjectFolders::Folder ProjectFolders::create(const QString& name) {
    Folder folder{newID(), cleanName(name)};
    QList<Folder> folders = folders_;
    folders.append(folder);
    setFolders(folders);
    save();
    return folder;
}

void ProjectFolders::rename(const QString& id, const QString& name) {
    QList<Folder> folders = folders_;
    auto it = std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.id == id; });
    if (it == folders.end()) return;
    // The iterator points into the copy; folders_ must stay unchanged here, or setFolders() would
    // see no difference and send no signal. The id is kept, so the placements still hold.
    it->name = cleanName(name);
    setFolders(folders);
    save();
}

void ProjectFolders::deleteFolder(const QString& id) {
    QList<Folder> folders = folders_;
    folders.removeIf([&](const Folder& f) { return f.id == id; });
    QMap<QString, QString> placement = placement_;
    placement.removeIf([&](const auto& entry) { return entry.value() == id; });
    // Listeners to foldersChanged run while placement_ still names the deleted folder; folderID()
    // already answers nothing for it then. Both fields are updated before the single save, so the
    // file gets no placement without a folder.
    setFolders(folders);
    setPlacement(placement);
    save();
}

void ProjectFolders::move(const QString& project, const std::optional<QString>& folderID) {
    QMap<QString, QString> placement = placement_;
    // No folder and an unknown folder id both take the project out of its folder. Inserting
    // replaces an earlier entry, which keeps a project in one folder at most.
    if (folderID && hasFolder(*folderID))
        placement.insert(project, *folderID);
    else
        placement.remove(project);
    setPlacement(placement);
    save();
}

void ProjectFolders::removeFromFolder(const QString& project) {
    QMap<QString, QString> placement = placement_;
    placement.remove(project);
    setPlacement(placement);
    save();
}

std::optional<QString> ProjectFolders::folderID(const QString& project) const {
    auto it = placement_.constFind(project);
    if (it == placement_.cend() || !hasFolder(it.value())) return std::nullopt;
    return it.value();
}

std::vector<ProjectSummary> ProjectFolders::unfiled(const std::vector<ProjectSummary>& summaries) const {
    std::vector<ProjectSummary> out;
    for (const ProjectSummary& summary : summaries)
        if (!folderID(summary.name)) out.push_back(summary);
    return out;
}

void ProjectFolders::prune(const QSet<QString>& keeping) {
    QMap<QString, QString> placement = placement_;
    // An empty `keeping` drops every placement.
    qsizetype dropped = placement.removeIf([&](const auto& entry) { return !keeping.contains(entry.key()); });
    if (dropped == 0) return;
    setPlacement(placement);
    save();
}

QList<ProjectFolders::Folder> ProjectFolders::sortedFolders() const {
    QList<Folder> sorted = folders_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Folder& a, const Folder& b) {
        const int order = naturalCompare(a.name, b.name);
        // Names that differ only in case, such as "Trip" and "trip", compare as 0, so the id
        // settles their order and it does not depend on the order of folders_.
        if (order != 0) return order < 0;
        return a.id < b.id;
    });
    return sorted;
}

// MARK: - Prompts

void ProjectFolders::beginCreate() {
    // The draft and the delete prompt are set before the name card opens, so a listener to
    // namingChanged finds the right text and no second prompt.
    setDraft(QString());
    setDeleting(std::nullopt);
    setNaming(Naming::create());
}

void ProjectFolders::beginRename(const QString& id) {
    auto it = std::find_if(folders_.cbegin(), folders_.cend(), [&](const Folder& f) { return f.id == id; });
    // An unknown id leaves any open prompt as it is.
    if (it == folders_.cend()) return;
    setDraft(it->name);
    setDeleting(std::nullopt);
    setNaming(Naming::rename(id));
}

void ProjectFolders::commitNaming() {
    if (!naming_) return;
    // Copied first, because the two setters below clear the fields. The card is thus closed before
    // the folder changes; if the folder to rename is gone by then, rename() does nothing.
    const Naming naming = *naming_;
    const QString draft = draft_;
    setNaming(std::nullopt);
    setDraft(QString());
    if (naming.isCreate())
        create(draft);
    else
        rename(naming.renameID(), draft);
}

void ProjectFolders::cancelNaming() {
    setNaming(std::nullopt);
    setDraft(QString());
}

std::vector<ProjectFolders::MoveMenuEntry> ProjectFolders::moveMenu(const QString& project) const {
    std::vector<MoveMenuEntry> entries;
    const std::optional<QString> current = folderID(project);
    if (current)
        entries.push_back({MoveMenuEntry::Action::removeFromFolder, QStringLiteral("Remove from folder"), {}});
    // For an unfiled project `current` is empty and differs from every id, so all folders are
    // listed; otherwise the one it sits in is left out.
    for (const Folder& folder : sortedFolders())
        if (folder.id != current) entries.push_back({MoveMenuEntry::Action::moveToFolder, folder.name, folder.id});
    if (folders_.isEmpty())
        entries.push_back({MoveMenuEntry::Action::newFolder, QStringLiteral("New folder"), {}});
    return entries;
}

void ProjectFolders::perform(const QString& project, const MoveMenuEntry& entry) {
    switch (entry.action) {
        case MoveMenuEntry::Action::removeFromFolder: removeFromFolder(project); break;
        case MoveMenuEntry::Action::moveToFolder: move(project, entry.folderID); break;
        case MoveMenuEntry::Action::newFolder: beginCreate(); break;
    }
}

void ProjectFolders::clearForErase() {
    setFolders({});
    setPlacement({});
    // The erase removed the file itself, readable or not.
    keepAsideBeforeSave_ = false;
}

QString ProjectFolders::cleanName(const QString& name) {
    const std::string text = name.toStdString();
    const QString trimmed = QString::fromStdString(std::string(WhiteSpace::trim(text)));
    if (trimmed.isEmpty()) return QStringLiteral("Untitled folder");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    // Each boundary found is the end of one more grapheme, so a cut there cannot split an emoji or
    // a letter from its accent. With 85 graphemes the 80th boundary lies before the end and the
    // first 80 are kept; with exactly 80 it is the end and the whole text is returned.
    while (graphemes.toNextBoundary() != -1) {
        if (++count == kMaxNameLength) {
            const qsizetype end = graphemes.position();
            return end < trimmed.size() ? trimmed.left(end) : trimmed;
        }
    }
    return trimmed;
}

}  // namespace kestrune
