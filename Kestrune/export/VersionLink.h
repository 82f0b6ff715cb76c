#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "Kestrune/export/RenderVersion.h"

namespace kestrune {

/// Where the render queue announces its versions: the server's copy of each project's renders. The queue
/// calls it on the main thread after it has recorded a version; the receiver decides whether anything goes
/// out (a closed link sends nothing).
class VersionLink {
public:
    virtual ~VersionLink() = default;
    /// A version just recorded, with its number and the bytes of the edit it was rendered from.
    virtual void sendVersion(const QString& project, const RenderVersion& version, std::int64_t number,
                             const QByteArray& edit) = 0;
    /// The project's whole version list (newest first) after a version was recorded and the list pruned.
    virtual void sendVersions(const QString& project, const std::vector<RenderVersion>& versions) = 0;
};

}  // namespace kestrune
