#include "Kestrune/storage/ShareInbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <string>

#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectLibrary.h"
#include "Kestrune/storage/ProjectStore.h"
#include "KestruneCore/document/Unicode.h"

namespace kestrune::ShareInbox {

namespace {

constexpr auto kEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

std::optional<QString>& containerOverride() {
    static std::optional<QString> path;
    return path;
}

std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

// MARK: - Container

std::optional<QString> containerURL() {
    if (containerOverride()) return containerOverride();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return std::nullopt;
    return QDir(data).filePath(QStringLiteral("kestrune/group"));
}

void setContainerForTesting(const QString& path) {
    if (path.isEmpty())
        containerOverride().reset();
    else
        containerOverride() = path;
}

void writeProjects(const QList<Project>& projects) {
    const std::optional<QString> container = containerURL();
    if (!container) return;
    FileOps::writeAtomically(QDir(*container).filePath(QStringLiteral("projects.json")), encodeProjects(projects));
}

// MARK: - Inbox

std::optional<PendingItem> readItem(const QString& dir) {
    const QFileInfo info(dir);
    // A link in the inbox could lead anywhere; deleting the hand-off afterwards must stay inside the inbox.
    if (!info.isDir() || info.isSymLink()) return std::nullopt;
    bool ok = false;
    const QByteArray bytes = FileOps::readAll(QDir(dir).filePath(QStringLiteral("manifest.json")), &ok);
    if (!ok) return std::nullopt;
    std::optional<Manifest> manifest = Manifest::decode(bytes);
    if (!manifest) return std::nullopt;

    struct Entry {
        std::string key;
        QString path;
    };
    std::vector<Entry> entries;
    for (const QFileInfo& entry : QDir(dir).entryInfoList(kEntries, QDir::Unsorted)) {
        const QString name = entry.fileName();
        if (name == QStringLiteral("manifest.json") || name.startsWith(QLatin1Char('.'))) continue;
        // Only plain files are shared files: a link would import whatever it points to.
        if (!entry.isFile() || entry.isSymLink()) continue;
        entries.push_back({Unicode::nfc(utf8(name)), entry.absoluteFilePath()});
    }
    // UTF-8 byte order is the order of Unicode scalars.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

    PendingItem item{info.absoluteFilePath(), *manifest, {}};
    for (const Entry& e : entries) item.files << e.path;
    return item;
}

namespace {

// A hand-off being imported is renamed to this prefix and its name first: claimed, so that no other run
// reads it, and out of `pending()`.
const QString claimedPrefix = QStringLiteral(".importing-");

bool importRunning = false;
bool importAgain = false;

/// A hand-off folder locked by this program while it claims and imports it (the lock follows the folder
/// when it is renamed, and the system lets it go when the program ends, however it ends). Another program
/// working on the same inbox passes over a folder whose lock is held.
class FolderLock {
public:
    explicit FolderLock(const QString& dir)
        : fd_(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// Hand-offs claimed by a run that never finished (the program ended mid-way) are pending again; one that
// another program is importing right now is left to it. Once an inbox in a run: every inbox this process
// meets gets its own look (the container can change, as it does between tests).
void recoverLeftovers() {
    static QSet<QString> recovered;
    const std::optional<QString> container = containerURL();
    if (!container) return;
    QDir inbox(QDir(*container).filePath(QStringLiteral("inbox")));
    if (recovered.contains(inbox.absolutePath())) return;
    recovered.insert(inbox.absolutePath());
    for (const QString& name : inbox.entryList({claimedPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString original = name.mid(claimedPrefix.size());
        const FolderLock lock(inbox.filePath(name));
        if (lock.held() && !original.isEmpty() && !inbox.exists(original)) inbox.rename(name, original);
    }
}

}  // namespace

QList<PendingItem> pending() {
    const std::optional<QString> container = containerURL();
    if (!container) return {};
    const QDir inbox(QDir(*container).filePath(QStringLiteral("inbox")));
    if (!inbox.exists()) return {};
    QList<PendingItem> items;
    for (const QFileInfo& entry : inbox.entryInfoList(kEntries, QDir::Unsorted)) {
        if (entry.fileName().startsWith(claimedPrefix)) continue;  // being imported
        if (auto item = readItem(entry.absoluteFilePath())) items.append(*item);
    }
    std::stable_sort(items.begin(), items.end(), [](const PendingItem& a, const PendingItem& b) {
        return a.manifest.created < b.manifest.created;
    });
    return items;
}

QCoro::Task<void> importPending(ProjectLibrary& library, std::function<bool()> signedIn) {
    // Signed out, the hand-offs wait for the next sign-in.
    if (signedIn && !signedIn()) co_return;
    // One run at a time; a call meanwhile has the running one look at the inbox again when it is done.
    if (importRunning) {
        importAgain = true;
        co_return;
    }
    importRunning = true;
    struct Running {
        ~Running() { importRunning = false; }
    } running;
    recoverLeftovers();

    bool imported = false;
    do {
        importAgain = false;
        for (const PendingItem& listed : pending()) {
            if (signedIn && !signedIn()) break;
            const QFileInfo info(listed.dir);
            const QString claimed = info.dir().filePath(claimedPrefix + info.fileName());
            const FolderLock lock(listed.dir);  // held until the folder is gone
            if (!lock.held() || !QDir().rename(listed.dir, claimed)) continue;
            const std::optional<PendingItem> item = readItem(claimed);
            if (!item) {
                QDir().rename(claimed, listed.dir);
                continue;
            }
            const QStringList names = ProjectLibrary::projectNames();
            if (item->manifest.project && names.contains(*item->manifest.project)) {
                if (*item->manifest.project != library.current().name())
                    library.open(std::make_shared<ProjectStore>(*item->manifest.project));
            } else if (!library.current().isPristine()) {
                library.newProject();
            }
            // Held for the whole import, whatever the library opens meanwhile.
            std::shared_ptr<ProjectStore> store = library.currentShared();
            for (const QString& file : item->files) co_await store->importFile(file, false);
            QDir(claimed).removeRecursively();
            library.setAtHome(false);
            imported = true;
        }
    } while (importAgain);
    // The rows show the new clips at once.
    if (imported) library.refresh();
}

}  // namespace kestrune::ShareInbox
