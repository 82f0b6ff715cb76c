#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

namespace kestrune {

class ProjectLibrary;

/// The app's half of the hand-off with the share program (`kestrune-share`). The two share only the
/// app-group container, `$XDG_DATA_HOME/kestrune/group`:
/// - `projects.json`: the projects the share program may offer (written by the app);
/// - `thumbs/<name>.jpg`: one picture per published project, copied once and never replaced;
/// - `inbox/<any>/`: one folder per hand-off with `manifest.json` and the shared files (written by the share
///   program; read, imported and deleted by the app).
/// Main thread; every file failure is ignored.
namespace ShareInbox {

/// One entry of `projects.json`.
struct Project {
    QString name;
    QString title;
    QDateTime updated;
    qint64 clips = 0;
    bool operator==(const Project&) const = default;
};

/// The content of a hand-off's `manifest.json`: the project that should receive the files (absent for a new
/// video) and when the share program made the hand-off.
struct Manifest {
    std::optional<QString> project;
    QDateTime created;
    bool operator==(const Manifest&) const = default;

    /// `created` (an ISO-8601 date and time) is required, `project` optional (null means absent); other keys
    /// are ignored. Nothing when the text does not decode.
    static std::optional<Manifest> decode(const QByteArray& bytes);
};

/// A hand-off folder that can be imported.
struct PendingItem {
    QString dir;
    Manifest manifest;
    /// The shared files, sorted by name (canonically equivalent names compare equal).
    QStringList files;
};

/// The app-group container, or nothing when none can be found.
std::optional<QString> containerURL();
/// Makes `containerURL()` answer `path` (tests); an empty path brings back the usual lookup.
void setContainerForTesting(const QString& path);

/// `projects.json` for the list: an array of objects with "clips", "name", "title" and "updated".
QByteArray encodeProjects(const QList<Project>& projects);
/// Writes `projects.json` atomically; nothing without a container.
void writeProjects(const QList<Project>& projects);

/// Every hand-off of the inbox whose manifest reads, oldest `created` first (ties in listing order).
QList<PendingItem> pending();
/// One hand-off folder; nothing when it has no readable manifest (it then stays in the inbox).
/// Only regular files count as shared files: sub-folders, links, the manifest and names beginning with "."
/// are left out.
std::optional<PendingItem> readItem(const QString& dir);

/// Imports every pending hand-off into a project of the library, oldest first, then deletes its folder
/// and shows the receiving project (`atHome` false). The receiving project is the one the manifest names
/// when it still exists, else the open project when it is untouched, else a new project. Files that do not
/// import are passed over. One run at a time: a call while one runs makes it look at the inbox again
/// when done. Each hand-off is claimed (renamed) before it is read, so none is imported twice. With
/// `signedIn` given and false, nothing is imported: the hand-offs wait for the next sign-in.
QCoro::Task<void> importPending(ProjectLibrary& library, std::function<bool()> signedIn = {});

}  // namespace ShareInbox

}  // namespace kestrune
