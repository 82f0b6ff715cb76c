#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kestrune {

class JSONWriter;
class JSONPath;

/// What one chunked render did. As JSON an object whose keys equal the field names; reading requires all
/// seven.
struct ChunkedReport {
    std::int64_t chunks = 0;                      // chunks in this render's plan
    std::int64_t rendered = 0;                    // chunks rendered by this call: the distinct keys whose file was missing
    std::int64_t reused = 0;                      // chunks - rendered
    double seconds = 0;                           // length of the edit
    double renderSeconds = 0;                     // wall-clock seconds of the call, rounded to 0.1
    std::map<std::string, double> stageSeconds;   // render stage seconds summed over the rendered chunks, each rounded to 0.1
    double lufs = 0;                              // loudness of the edit's mix, rounded to 0.1

    static ChunkedReport read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const ChunkedReport&) const = default;
};

}  // namespace kestrune
