#pragma once

#include <QImage>
#include <QString>
#include <QUuid>
#include <optional>

#include "KestruneCore/document/MediaKind.h"

namespace kestrune {

/// One piece of media added to the message being written. Importing (no clip, not failed), ready (its clip
/// of the project) or failed; it leaves the ready and failed states only by being removed.
struct Attachment {
    QUuid id = QUuid::createUuid();
    std::optional<QString> clipID;  ///< the project clip, once imported
    MediaKind kind = MediaKind::video;
    QImage thumb;                   ///< at most 300 pixels on the longer side; null when none
    std::optional<double> seconds;  ///< of a video or sound
    bool failed = false;

    bool importing() const { return !clipID && !failed; }
    bool operator==(const Attachment& other) const {
        return id == other.id && clipID == other.clipID && kind == other.kind && seconds == other.seconds &&
               failed == other.failed && thumb.cacheKey() == other.thumb.cacheKey();
    }
};

}  // namespace kestrune
