#pragma once

#include <QString>
#include <QStringList>

namespace kestrune {

/// The one folder that holds every project folder: "Kestrune" in the user's Videos folder (XDG), chosen on
/// first use and kept for the life of the process. Projects of the older root (`fallbackProjectsRoot()`) are
/// moved into it once. When the Videos folder cannot be made or written, the older root is used instead.
/// Main thread only.
QString projectsRoot();

/// The older root, "Projects" in the program's data folder ($XDG_DATA_HOME/kestrune/Projects). Not created.
QString fallbackProjectsRoot();

/// Whether a folder name is one the program gives its projects: "p" followed by digits.
bool isProjectName(const QString& name);

/// The names of the project folders in the projects root, in the order the file system lists them (not
/// sorted). Only real folders (not links) named as projects count: a hidden folder, a `.git` or a folder
/// the user made there is never taken for a project. A missing or unreadable root gives an empty list.
QStringList projectNames();

/// Moves every folder of `from` into `to`, skipping a folder whose name already exists in `to`; then deletes
/// `from` when nothing but hidden entries remain in it. Failures are ignored.
void moveProjects(const QString& from, const QString& to);

/// Makes `projectsRoot()` answer `path` from now on (tests, tools). An empty path makes the next use choose
/// the root again.
void setProjectsRootForTesting(const QString& path);

}  // namespace kestrune
