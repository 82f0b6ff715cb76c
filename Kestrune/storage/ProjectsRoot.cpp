/*
 * Settles which folder holds the projects and lists the project folders in it. The first
 * projectsRoot() call runs chooseRoot(), which prefers a "Kestrune" folder under the user's videos
 * and otherwise takes the folder under the generic data location. Later calls return the
 * remembered answer. Choosing the videos folder also moves over projects left in the fallback, so
 * that first call can change the disk.
 */
#include "Kestrune/storage/ProjectsRoot.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QStandardPaths>
#include <optional>

namespace kestrune {

namespace {

std::optional<QString>& chosenRoot() {
    static std::optional<QString> root;
    return root;
}

// The Videos folder of the XDG user directories; without one, "Videos" in the home folder that the user
// database records (HOME may be unset or point elsewhere).
QString videosFolder() {
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty()) return videos;
    const passwd* entry = getpwuid(getuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir) return {};
    return QDir(QString::fromLocal8Bit(entry->pw_dir)).filePath(QStringLiteral("Videos"));
}

QString chooseRoot() {
    const QString fallback = fallbackProjectsRoot();
    const QString videos = videosFolder();
    if (videos.isEmpty()) return fallback;
    const QString root = QDir(videos).filePath(QStringLiteral("Kestrune"));
    // mkpath also succeeds when the folder already exists, so an existing one still needs the
    // writability test below.
    if (!QDir().mkpath(root)) return fallback;
    if (!QFileInfo(root).isWritable()) return fallback;
    moveProjects(fallback, root);
    return root;
}

}  // namespace

QString fallbackProjectsRoot() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("kestrune/Projects"));
}

QString projectsRoot() {
    auto& root = chosenRoot();
    if (!root) root = chooseRoot();
    return *root;
}

// A path set here bypasses chooseRoot(), so nothing is created or moved. An empty one makes the
// next projectsRoot() choose afresh.
void setProjectsRootForTesting(const QString& path) {
    if (path.isEmpty())
        chosenRoot().reset();
    else
        chosenRoot() = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// "p12" matches; "p", "P1" and "p1a" do not.
bool isProjectName(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^p[0-9]+$"));
    return form.match(name).hasMatch();
}

QStringList projectNames() {
    QDir root(projectsRoot());
    if (!root.exists()) return {};
    QStringList names;
    const QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // QDir::Dirs also lists links to folders, hence the symlink test. The names come back
    // unsorted.
    for (const QFileInfo& entry : entries)
        if (!entry.isSymLink() && isProjectName(entry.fileName())) names << entry.fileName();
    return names;
}

void moveProjects(const QString& from, const QString& to) {
    QDir old(from);
    const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QFileInfoList entries = old.entryInfoList(filter, QDir::Unsorted);
    if (entries.isEmpty()) return;
    QDir target(to);
    for (const QFileInfo& entry : entries) {
        if (!entry.isDir()) continue;
        const QString destination = target.filePath(entry.fileName());
        // Anything at the destination, a dangling link included, keeps the old project where it is.
        if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink()) continue;
        // A rename that fails leaves the project in the old folder, where the check below finds
        // it.
        QDir().rename(entry.absoluteFilePath(), destination);
    }
    const QStringList remaining = old.entryList(filter, QDir::Unsorted);
    // With p1 and p2 here and p2 already at the destination, p1 moves, p2 stays and the old folder
    // is kept. Only dot-names may be deleted with it.
    for (const QString& name : remaining)
        if (!name.startsWith(u'.')) return;
    old.removeRecursively();
}

}  // namespace kestrune
