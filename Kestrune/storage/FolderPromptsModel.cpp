/*
 * Turns the prompt state of a ProjectFolders into properties and calls that QML can bind to. Reads
 * go straight through to folders_ and the begin, commit and cancel calls change it there; its
 * signals then come back through the constructor's connections and make the bindings read again.
 * The state kept here is the keyboard focus flag and a revision counter. Naming and deleting are
 * separate optional values in folders_, and a prompt counts as open while its value is set.
 */
#include "Kestrune/storage/FolderPromptsModel.h"

#include <QSet>
#include <QVariantMap>

#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectsRoot.h"

namespace kestrune {

FolderPromptsModel::FolderPromptsModel(ProjectFolders& folders, std::function<QStringList()> projectNames,
                                       QObject* parent)
    : QObject(parent), folders_(folders), projectNames_(std::move(projectNames)) {
    connect(&folders_, &ProjectFolders::namingChanged, this, [this] {
        // The card takes the keyboard focus as soon as it opens.
        if (folders_.naming()) setNameFocused(true);
        emit namingChanged();
    });
    connect(&folders_, &ProjectFolders::draftChanged, this, &FolderPromptsModel::draftChanged);
    connect(&folders_, &ProjectFolders::deletingChanged, this, &FolderPromptsModel::deletingChanged);
    connect(&folders_, &ProjectFolders::foldersChanged, this, [this] {
        // The counter goes up before the signal, so a binding that reads foldersRevision in
        // response gets the new number. Placement changes count here too, because they alter what
        // the folders hold.
        ++foldersRevision_;
        emit foldersChanged();
    });
    connect(&folders_, &ProjectFolders::placementChanged, this, [this] {
        ++foldersRevision_;
        emit foldersChanged();
    });
}

// The lambda calls the free function projectNames() on each use, so appeared() works from a fresh
// listing.
FolderPromptsModel::FolderPromptsModel(QObject* parent)
    : FolderPromptsModel(ProjectFolders::shared(), [] { return projectNames(); }, parent) {}

FolderPromptsModel::~FolderPromptsModel() = default;

bool FolderPromptsModel::namingOpen() const { return folders_.naming().has_value(); }

// False while no card is open, so the card texts then fall back to their "New folder" forms.
bool FolderPromptsModel::renaming() const { return folders_.naming() && folders_.naming()->isRename(); }

QString FolderPromptsModel::cardTitle() const {
    return renaming() ? QStringLiteral("Rename folder") : QStringLiteral("New folder");
}

QString FolderPromptsModel::cardSubtitle() const {
    return renaming() ? QStringLiteral("The videos in it stay in this folder.")
                      : QStringLiteral("Videos stay where they are until you move them in.");
}

QString FolderPromptsModel::confirmLabel() const {
    return renaming() ? QStringLiteral("Save") : QStringLiteral("Create");
}

QString FolderPromptsModel::draft() const { return folders_.draft(); }

void FolderPromptsModel::setDraft(const QString& draft) { folders_.setDraft(draft); }

void FolderPromptsModel::setNameFocused(bool focused) {
    if (nameFocused_ == focused) return;
    nameFocused_ = focused;
    emit nameFocusedChanged();
}

bool FolderPromptsModel::deleteOpen() const { return folders_.deleting().has_value(); }

QString FolderPromptsModel::deleteTitle() const {
    const QString name = folders_.deleting() ? folders_.deleting()->name : QStringLiteral("this folder");
    return QStringLiteral("Delete ") + name + QStringLiteral("?");
}

void FolderPromptsModel::appeared() {
    // An empty function skips pruning altogether, while an empty listing is still passed on as an
    // empty set.
    if (!projectNames_) return;
    const QStringList names = projectNames_();
    folders_.prune(QSet<QString>(names.cbegin(), names.cend()));
}

void FolderPromptsModel::commit() {
    // Focus is dropped first: if commitNaming() raises namingChanged with a naming still set, the
    // constructor's handler can focus the field again.
    setNameFocused(false);
    folders_.commitNaming();
}

void FolderPromptsModel::cancel() {
    setNameFocused(false);
    folders_.cancelNaming();
}

void FolderPromptsModel::confirmDelete() {
    if (!folders_.deleting()) return;
    // The id is copied, so it stays usable whatever deleteFolder() does to the pending deletion.
    const QString id = folders_.deleting()->id;
    folders_.deleteFolder(id);
    folders_.setDeleting(std::nullopt);
}

void FolderPromptsModel::dismissDelete() { folders_.setDeleting(std::nullopt); }

void FolderPromptsModel::beginCreate() { folders_.beginCreate(); }

void FolderPromptsModel::beginRename(const QString& folderID) { folders_.beginRename(folderID); }

void FolderPromptsModel::beginDelete(const QString& folderID) {
    for (const ProjectFolders::Folder& folder : folders_.folders()) {
        if (folder.id != folderID) continue;
        // The name card is closed before the confirmation opens. An unknown id reaches neither
        // call and leaves both prompts as they are.
        folders_.setNaming(std::nullopt);
        folders_.setDeleting(folder);
        return;
    }
}

// The order of the entries matters: activateMoveEntry() takes a position in this same list.
QVariantList FolderPromptsModel::moveMenu(const QString& project) const {
    QVariantList out;
    for (const ProjectFolders::MoveMenuEntry& entry : folders_.moveMenu(project)) {
        QString action;
        switch (entry.action) {
            case ProjectFolders::MoveMenuEntry::Action::removeFromFolder: action = QStringLiteral("remove"); break;
            case ProjectFolders::MoveMenuEntry::Action::moveToFolder: action = QStringLiteral("move"); break;
            case ProjectFolders::MoveMenuEntry::Action::newFolder: action = QStringLiteral("new"); break;
        }
        out.append(QVariantMap{{QStringLiteral("label"), entry.label}, {QStringLiteral("action"), action}});
    }
    return out;
}

void FolderPromptsModel::activateMoveEntry(const QString& project, int index) {
    // The menu is built again here, so index must come from a list that is still current. With
    // three entries, 0 to 2 run and 3 or -1 returns.
    const auto entries = folders_.moveMenu(project);
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return;
    folders_.perform(project, entries[static_cast<std::size_t>(index)]);
}

}  // namespace kestrune
