/*
 * Runs the set of projects under the projects root: which one is open, the rows of the list, and
 * making, renaming, deleting and erasing projects. The constructor picks a project and removes the
 * untouched others; later switches go through open() with a store, which drops the project being
 * left if nothing was done in it, remembers the new one and starts the services on it.
 * Conversations are kept by project name, and reopening a project by name takes up its
 * conversation's store again. refresh() rebuilds the rows and publishes them to the share
 * container, so operations that change the list end with it.
 */
#include "Kestrune/storage/ProjectLibrary.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/FileOps.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/SecretStore.h"
#include "Kestrune/storage/ShareInbox.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/document/JSONReader.h"

namespace kestrune {

namespace {

const QString kCurrentProject = QStringLiteral("currentProject");
// Hidden and system entries count too, so emptying a folder or judging it untouched does not
// overlook them.
constexpr auto kEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

/// `relative` inside `base`, or nothing when it would lead out of it (an absolute path, ".." steps, a link).
std::optional<QString> inside(const QString& base, const QString& relative) {
    if (relative.isEmpty() || QDir::isAbsolutePath(relative)) return std::nullopt;
    const QString root = QDir::cleanPath(base);
    // cleanPath resolves ".." in the text alone. With the root /a/p1, the relative path ../p12/x
    // becomes /a/p12/x, which begins with /a/p1 but not with /a/p1/; the slash in the test below
    // is what rules it out.
    const QString path = QDir::cleanPath(root + QLatin1Char('/') + relative);
    // Written inside, and still inside once every link on the way is followed.
    if (!path.startsWith(root + QLatin1Char('/')) || !FileOps::liesIn(path, root)) return std::nullopt;
    return path;
}

/// The `file` of every entry of renders/versions.json, newest first; empty when the file is missing or any
/// entry does not read.
QStringList versionFiles(const QString& projectDir) {
    bool ok = false;
    const QByteArray bytes =
        FileOps::readInFolder(projectDir + QStringLiteral("/renders/versions.json"), projectDir, &ok);
    if (!ok) return {};
    try {
        nlohmann::json json = JSONReader::parse(std::string_view(bytes.constData(), bytes.size()));
        auto files = JSONReader::Object::arrayOf(json, {}, [](const nlohmann::json& v, const JSONPath& path) {
            return JSONReader::Object(v, path).requiredString("file");
        });
        QStringList out;
        for (const std::string& f : files) out << QString::fromStdString(f);
        return out;
    } catch (const DocumentError&) {
        return {};
    }
}

/// Deletes every entry of a folder, hidden ones included; links are removed, never followed. The folder
/// stays. A folder that is the file-system root or the home folder is never emptied.
void emptyFolder(const QString& path) {
    if (path.isEmpty()) return;
    // Made absolute and cleaned first, so that a relative path or one with ".." steps is still
    // recognised as the root or the home folder.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (clean == QStringLiteral("/") || clean == QDir::cleanPath(QDir::homePath())) return;
    const QFileInfo info(clean);
    // If the folder is itself a link, its entries belong to some other place and are left alone.
    if (!info.isDir() || info.isSymLink()) return;
    for (const QFileInfo& entry : QDir(clean).entryInfoList(kEntries, QDir::Unsorted)) {
        // isDir() follows links and is true for a link to a folder; without the second test the
        // link's target would be emptied.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

bool isRealDirectory(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

/// Whether a project folder holds nothing but what an untouched project has: `project.json` and an
/// empty `media` folder (either may be missing).
bool holdsOnlyUntouchedFiles(const QString& dir) {
    for (const QFileInfo& entry : QDir(dir).entryInfoList(kEntries, QDir::Unsorted)) {
        const QString name = entry.fileName();
        // Tested before the names, because isFile() and isDir() below would answer for the link's
        // target.
        if (entry.isSymLink()) return false;
        if (name == QStringLiteral("project.json") && entry.isFile()) continue;
        if (name == QStringLiteral("media") && entry.isDir() &&
            QDir(entry.absoluteFilePath()).isEmpty(kEntries))
            continue;
        return false;
    }
    // A folder that lists no entries gets here as well, so deleteIfUntouched() first makes sure
    // that the folder is a real one.
    return true;
}

}  // namespace

// MARK: - Names and folders

bool ProjectLibrary::isProjectName(const QString& name) {
    return kestrune::isProjectName(name);
}

QStringList ProjectLibrary::projectNames() {
    return kestrune::projectNames();
}

QStringList ProjectLibrary::eraseFolders() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QStringList out;
    if (!cache.isEmpty()) out << QDir(cache).filePath(QStringLiteral("kestrune"));
    // An empty location is skipped because QDir would take it for the working directory, and the
    // erase would then empty a folder there.
    if (!data.isEmpty()) out << QDir(data).filePath(QStringLiteral("kestrune/Documents"));
    const QString temp = FileOps::privateTempDir();
    if (!temp.isEmpty()) out << temp;
    return out;
}

QString ProjectLibrary::newName() const {
    // "p" and the Unix seconds; when a project of that second exists, the next free second.
    const QDir root(projectsRoot());
    qint64 seconds = env_.clock ? env_.clock() : QDateTime::currentSecsSinceEpoch();
    while (true) {
        const QString name = QStringLiteral("p") + QString::number(seconds);
        const QFileInfo info(root.filePath(name));
        // exists() follows links and is false for a broken one, so the link itself is asked for
        // too. With p1700000000 taken, the result is p1700000001.
        if (!info.exists() && !info.isSymLink()) return name;
        ++seconds;
    }
}

void ProjectLibrary::removeProjectFolder(const QString& name) {
    // Checked before the name becomes part of a path that is deleted with all its contents.
    if (!isProjectName(name)) return;
    const QString path = QDir(projectsRoot()).filePath(name);
    const QFileInfo info(path);
    // The link test comes first because isDir() is also true for a link to a folder; only the link
    // is removed then, not what it points to.
    if (info.isSymLink())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

void ProjectLibrary::deleteIfUntouched(const ProjectStore& store) {
    if (!isProjectName(store.name()) || store.dir().isEmpty() || !isRealDirectory(store.dir())) return;
    // Both sides must agree: the store may hold changes that the files do not show, and the folder
    // may hold files that the store does not report.
    if (!store.isPristine() || !holdsOnlyUntouchedFiles(store.dir())) return;
    QDir(store.dir()).removeRecursively();
}

// MARK: - Start-up

ProjectLibrary::ProjectLibrary(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    defaults_ = env_.defaults ? env_.defaults : &UserDefaults::shared();
    folders_ = env_.folders ? env_.folders : &ProjectFolders::shared();
    chatFactory_ = env_.chatFactory;

    // Listed before a new project can be made below, so the clean-up loop covers only folders that
    // were already there.
    const QStringList names = projectNames();
    const QStringList arguments = env_.arguments ? *env_.arguments : QCoreApplication::arguments();

    std::optional<QString> candidate;
    // The argument wins over the remembered project. A "-project" without a value after it falls
    // back to the remembered one, but a value that names no project does not: the first project is
    // then taken, or a new name if there is none.
    const qsizetype flag = arguments.indexOf(QStringLiteral("-project"));
    if (flag >= 0 && flag + 1 < arguments.size())
        candidate = arguments[flag + 1];
    else if (defaults_->contains(kCurrentProject))
        candidate = defaults_->string(kCurrentProject);

    QString chosen;
    if (candidate && names.contains(*candidate))
        chosen = *candidate;
    else if (!names.isEmpty())
        chosen = names.first();
    else
        chosen = newName();
    current_ = std::make_shared<ProjectStore>(chosen);

    const QString root = projectsRoot();
    for (const QString& name : names) {
        // The chosen project already has an open store, so its folder has to stay even when
        // untouched.
        if (name == chosen) continue;
        // Look before opening: opening a folder as a project writes into it.
        if (!holdsOnlyUntouchedFiles(QDir(root).filePath(name))) continue;
        ProjectStore store(name);
        // Looks at the folder a second time, now together with the store's own state, before
        // anything is deleted.
        deleteIfUntouched(store);
    }
    refresh();
}

ProjectLibrary::ProjectLibrary(QObject* parent) : ProjectLibrary(Environment(), parent) {}

ProjectLibrary::~ProjectLibrary() = default;

// MARK: - Observed fields

void ProjectLibrary::setAtHome(bool atHome) {
    if (atHome_ == atHome) return;
    atHome_ = atHome;
    emit atHomeChanged();
}

void ProjectLibrary::setRequest(const std::optional<MacRequest>& request) {
    if (request_ == request) return;
    request_ = request;
    emit requestChanged();
}

void ProjectLibrary::setCurrent(std::shared_ptr<ProjectStore> store) {
    // Compares the pointers, so another store for the same project counts as a change.
    if (current_ == store) return;
    current_ = std::move(store);
    emit currentChanged();
}

// MARK: - Operations

void ProjectLibrary::newProject() {
    auto store = std::make_shared<ProjectStore>(newName());
    // Saved before it is opened, since refresh() builds its rows from projectNames() and not from
    // current_.
    store->save();
    open(store);
}

bool ProjectLibrary::open(const QString& name) {
    if (!projectNames().contains(name)) return false;
    // The open project keeps its store, and with it any changes not yet saved, but still goes
    // through open() so that the services start afresh.
    if (name == current_->name()) {
        open(current_);
        return true;
    }
    // A project whose conversation is kept goes on with the store that conversation edits.
    auto chat = chats_.constFind(name);
    std::shared_ptr<ProjectStore> kept =
        chat != chats_.cend() && chat.value() ? chat.value()->store() : nullptr;
    open(kept ? kept : std::make_shared<ProjectStore>(name));
    return true;
}

void ProjectLibrary::open(std::shared_ptr<ProjectStore> store) {
    if (!store) return;
    // Holds the old store alive; setCurrent() may drop the last other reference, and the store is
    // still needed below.
    std::shared_ptr<ProjectStore> old = current_;
    setCurrent(store);

    // A different store with the same name shares the same folder, which must not be deleted under
    // the project just opened.
    if (old && old != store && old->name() != store->name() && old->isPristine()) {
        auto chat = chats_.constFind(old->name());
        const bool chatHasItems = chat != chats_.cend() && chat.value() && chat.value()->itemCount() > 0;
        if (!chatHasItems) {
            deleteIfUntouched(*old);
            // deleteIfUntouched() may decide to keep the folder, so the conversation is forgotten
            // only once the folder is really gone.
            if (!QFileInfo::exists(old->dir())) chats_.remove(old->name());
        }
    }

    defaults_->setValue(kCurrentProject, store->name());

    AppServices& services = AppServices::shared();
    // The services are optional, so each pointer is tested. The queue is reset before the versions
    // are loaded, and the link is closed before it starts on the new store.
    if (services.renderQueue) {
        services.renderQueue->reset();
        services.renderQueue->loadVersions(*store);
    }
    if (services.analysis) services.analysis->start(*store);
    if (services.serverLink) {
        services.serverLink->disconnect();
        services.serverLink->start(*store);
    }
    if (store->hasEdit() && services.renderQueue) {
        // The catch-up render runs on its own; opening does not wait for it.
        std::weak_ptr<ProjectStore> weak = store;
        // Runs when control is back in the event loop. The weak pointer does not keep a store
        // alive that has been let go by then, the queue is looked up again because the service may
        // have changed, and with `this` as context the call is dropped if the library is destroyed
        // first.
        QTimer::singleShot(0, this, [weak] {
            auto target = weak.lock();
            RenderQueueService* queue = AppServices::shared().renderQueue;
            if (target && queue) queue->renderLatest(*target);
        });
    }
    refresh();
}

void ProjectLibrary::refresh() {
    std::vector<Summary> rows;
    for (const QString& name : projectNames()) rows.push_back(summary(name));
    // Newest first; rows with equal times keep the order of projectNames().
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Summary& a, const Summary& b) { return a.updated > b.updated; });
    summaries_ = std::move(rows);
    emit summariesChanged();
    publishForShare();
}

ProjectLibrary::Summary ProjectLibrary::summary(const QString& name) const {
    std::unique_ptr<ProjectStore> fresh;
    const ProjectStore* store = current_.get();
    // The open project is read from its live store, so changes not yet saved show in its row. For
    // any other name `fresh` owns a store for the length of this call and `store` only points to
    // it.
    if (!store || store->name() != name) {
        fresh = std::make_unique<ProjectStore>(name);
        store = fresh.get();
    }
    Summary row;
    row.name = name;
    row.title = store->title();
    row.updated = store->updated();
    row.clips = store->clips().size();
    row.noMedia = store->settings().noMedia;

    const ProjectAnalysis& analysis = store->analysis();
    // The picture's path comes from the project's own data, so it has to pass inside(); one that
    // leads out of the folder leaves the row without a picture.
    if (!analysis.clips.empty() && !analysis.clips.front().thumbnails.empty())
        row.thumb =
            inside(store->dir(), QString::fromStdString(analysis.clips.front().thumbnails.front().file));

    const QStringList versions = versionFiles(store->dir());
    // Counts all entries, even if the newest one has a name that is refused below; older versions
    // are not tried in its place.
    row.versions = versions.size();
    if (!versions.isEmpty())
        // A version names a movie in the renders folder by its plain name, nothing else.
        if (FileOps::isPlainName(versions.first()))
            row.latestRender = inside(store->dir(), QStringLiteral("renders/") + versions.first());
    return row;
}

bool ProjectLibrary::rename(const QString& name, const QString& title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty() || !projectNames().contains(name)) return false;
    std::unique_ptr<ProjectStore> fresh;
    ProjectStore* store = current_.get();
    // The open project is renamed through its own store. A second store on the same folder would
    // leave the old title in the open one, and its next save would write that title back.
    if (store->name() != name) {
        fresh = std::make_unique<ProjectStore>(name);
        store = fresh.get();
    }
    store->setTitle(trimmed);
    store->save();
    refresh();
    return true;
}

void ProjectLibrary::deleteProject(const QString& name) {
    setAtHome(true);
    ServerLinkService* link = AppServices::shared().serverLink;
    if (link && link->isOpen())
        link->sendServerMessage(QJsonObject{{QStringLiteral("type"), QStringLiteral("forgetProject")},
                                            {QStringLiteral("project"), name}});
    // Removed before open() runs, so the kept conversation cannot bring back the store of the
    // project being deleted.
    chats_.remove(name);
    if (name == current_->name()) {
        // The rows are sorted by time, so this finds the most recently updated project among the
        // others.
        auto other = std::find_if(summaries_.cbegin(), summaries_.cend(),
                                  [&](const Summary& s) { return s.name != name; });
        if (other != summaries_.cend())
            open(std::make_shared<ProjectStore>(other->name));
        else
            newProject();
    }
    // Runs after the switch, so the folder does not vanish under the open project. If open() has
    // already removed it as untouched, there is nothing left to do here.
    removeProjectFolder(name);
    // Needed although open() refreshes too: that refresh ran before the folder was removed here.
    refresh();
}

void ProjectLibrary::eraseEverything(bool includingSettings) {
    AppServices& services = AppServices::shared();
    // The message has to go out before the link is closed just below.
    if (services.serverLink && services.serverLink->isOpen())
        services.serverLink->sendServerMessage(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("forget")}});
    if (services.serverLink) services.serverLink->disconnect();
    if (services.renderQueue) services.renderQueue->reset();
    chats_.clear();

    emptyFolder(projectsRoot());
    // Clears the folders in memory without a save, which could otherwise write folders.json back
    // into the emptied root.
    folders_->clearForErase();
    for (const QString& folder : env_.eraseFolders ? *env_.eraseFolders : eraseFolders()) emptyFolder(folder);

    defaults_->remove(kCurrentProject);
    if (includingSettings) {
        // The account's settings: server addresses, the AI consent, the local connection, the name and
        // preferences; then its secrets (the relay and phone tokens, the local connection's key).
        for (const char* key : {"uiStyle", "relayURL", "connectorURL", "identityURL", "linkHost", "phoneToken",
                                "aiConsent.v1", "localConnection", "keepChats", "firstName", "favoriteSoundsUnsent",
                                "unsyncedEdits"})
            defaults_->remove(QString::fromLatin1(key));
        defaults_->sync();
        for (const char* account : {"relayToken", "phoneToken", "localConnectionKey"}) {
            // A function given by the environment takes the place of SecretStore.
            if (env_.removeSecret)
                env_.removeSecret(QString::fromLatin1(account));
            else
                SecretStore::remove(QString::fromLatin1(account));
        }
    }
    // current_ still holds a store whose folder is gone, so a new project replaces it. Opening it
    // also sets the remembered project again, which is why that key is removed earlier and not
    // after this call.
    newProject();
}

std::shared_ptr<ProjectLibrary::Chat> ProjectLibrary::chat(ProjectStore& store) {
    auto it = chats_.constFind(store.name());
    // Looked up by name, so a second store of the same project gets the conversation made for the
    // first.
    if (it != chats_.cend()) return it.value();
    if (!chatFactory_) return nullptr;
    std::shared_ptr<Chat> made = chatFactory_(store);
    // An empty result is not kept, so the factory is asked again next time.
    if (made) chats_.insert(store.name(), made);
    return made;
}

bool ProjectLibrary::isWorking(const QString& name) const {
    auto it = chats_.constFind(name);
    // Only looks the conversation up; asking about a project does not create one.
    return it != chats_.cend() && it.value() && it.value()->working();
}

// MARK: - Share program

void ProjectLibrary::publishForShare() {
    const std::optional<QString> container = ShareInbox::containerURL();
    if (!container) return;
    const QDir thumbs(QDir(*container).filePath(QStringLiteral("thumbs")));
    QDir().mkpath(thumbs.path());

    QList<ShareInbox::Project> list;
    for (const Summary& row : summaries_) {
        // One sign of use is enough: a project without clips is still listed if it has a title of
        // its own, a version or the no-media setting.
        const bool touched =
            row.clips > 0 || row.title != ProjectStore::untitled || row.versions > 0 || row.noMedia;
        if (!touched) continue;
        if (row.thumb) {
            const QString picture = thumbs.filePath(row.name + QStringLiteral(".jpg"));
            const QFileInfo source(*row.thumb);
            // A picture already there is kept, so the frequent calls from refresh() copy each one
            // only once. A link is not copied, as that would bring in the file it points to.
            if (!QFileInfo::exists(picture) && source.isFile() && !source.isSymLink())
                FileOps::copyFile(*row.thumb, picture);
        }
        list.append(ShareInbox::Project{row.name, row.title, row.updated, row.clips});
    }
    // Also called when the list is empty, as after an erase.
    ShareInbox::writeProjects(list);
}

}  // namespace kestrune
