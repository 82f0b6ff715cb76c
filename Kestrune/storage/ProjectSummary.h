#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrune {

/// One row of the projects list (`ProjectLibrary::Summary`), identified by `name`.
struct ProjectSummary {
    /// The project's folder name.
    QString name;
    QString title;
    /// The project's last-updated time.
    QDateTime updated;
    /// The number of the project's clips.
    qint64 clips = 0;
    /// The project's first thumbnail picture (absolute path).
    std::optional<QString> thumb;
    /// The movie of the project's newest rendered version (absolute path; not tested for existence).
    std::optional<QString> latestRender;
    /// The number of entries in the project's version list.
    qint64 versions = 0;
    /// The project's `noMedia` video setting.
    bool noMedia = false;

    bool operator==(const ProjectSummary&) const = default;
};

}  // namespace kestrune
