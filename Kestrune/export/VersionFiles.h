#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

#include "Kestrune/export/RenderVersion.h"

namespace kestrune {

/// The files of a project's `renders` folder that hold its versions: "versions.json" (newest first, at most
/// ten), "next-version" (decimal digits, no line end), "v<N>.edit.json" (the exact edit bytes of version N)
/// and "latest-edit.json" (the render key of the latest movie). Every write replaces its file atomically;
/// a failed write answers false and changes nothing. Main thread or any one thread at a time.
namespace VersionFiles {

inline constexpr int maxVersions = 10;

/// The project folder followed by "renders".
QString rendersDir(const QString& projectDir);
/// "versions.json" read entry by entry (RenderVersion::parseList); a missing or unreadable file is an
/// empty list that is not damaged.
RenderVersion::List readList(const QString& rendersDir);
std::vector<RenderVersion> readVersions(const QString& rendersDir);
/// Writes "versions.json". A file on disk holding entries that do not decode is first copied aside
/// ("versions.json.unreadable-<unix time>"), so that what it held is never lost by the rewrite.
bool writeVersions(const std::vector<RenderVersion>& versions, const QString& rendersDir);
/// The counter of "next-version" from its bytes: trimmed, an optional sign and decimal digits of a value
/// from 1 to RenderVersion::maxNumber; 1 when empty or anything else.
std::int64_t parseNextVersion(const QByteArray& bytes);
/// The stored counter (parseNextVersion of the file); 1 when the file is missing.
std::int64_t storedNextVersion(const QString& rendersDir);
/// The number for a new version from a stored counter and the listed versions: the larger of the highest
/// listed number + 1 and the counter.
std::int64_t nextNumber(std::int64_t stored, const std::vector<RenderVersion>& versions);
/// nextNumber of the stored counter; advances the counter to that number + 1.
std::int64_t nextVersionNumber(const QString& rendersDir, const std::vector<RenderVersion>& versions);
bool writeNextVersion(std::int64_t value, const QString& rendersDir);
/// "v" + number + ".edit.json".
QString editFileName(std::int64_t number);
bool writeEditFile(const QString& rendersDir, std::int64_t number, const QByteArray& editBytes);

}  // namespace VersionFiles

}  // namespace kestrune
