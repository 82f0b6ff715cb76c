#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

class JSONWriter;
class JSONPath;

/// One rendered version of a project: an entry of "versions.json" in the project's `renders` folder. JSON
/// keys equal the field names; the optional fields are left out when absent (never null).
struct RenderVersion {
    QString file;              // the movie's file name in the renders folder ("edit-…" or "option-…")
    QDateTime created;         // when it was recorded (UTC, whole seconds in the file)
    double seconds = 0;        // length of the movie
    bool withGraphics = true;  // the movie has the edit's animated graphics
    QString editHash;          // what produced the movie (render key or option hash)
    std::optional<QString> quality;      // the project's quality setting at the time
    std::optional<QString> label;        // the option's label; absent for latest-edit renders
    std::optional<std::int64_t> number;  // 1, 2, 3, … per project (at most maxNumber)
    std::optional<QString> summary;      // the server's description of the version

    /// The largest version number: the largest whole number every JSON reader holds exactly, far below
    /// where counting on could overflow.
    static constexpr std::int64_t maxNumber = 9007199254740991;  // 2^53 - 1

    /// The five required keys must be present with their types, and `file` must be a movie's plain name
    /// (see `isMovieName`); DocumentError otherwise. A `number` below 1 or above `maxNumber` is no number
    /// (the version is numbered again when its project is opened).
    static RenderVersion read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const RenderVersion&) const = default;

    /// Whether `name` can name a version's movie: a plain file name ending in ".mp4", with no folder part,
    /// not "..", not absolute. Only such a name is ever deleted or copied from the renders folder.
    static bool isMovieName(const QString& name);

    /// A version list as its file holds it.
    struct List {
        std::vector<RenderVersion> versions;
        /// Entries that did not decode (skipped), or a file that was no JSON array at all.
        bool damaged = false;
    };
    /// Reads a list entry by entry: an entry that does not decode is skipped (and `damaged` set), so one
    /// bad entry never costs the others. Text that is no JSON array gives an empty, damaged list.
    static List parseList(std::string_view text);
    /// The compact text of a list (keys sorted, "/" escaped, dates whole seconds in UTC).
    static std::string listText(const std::vector<RenderVersion>& versions);
};

}  // namespace kestrune
