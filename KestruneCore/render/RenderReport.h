#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kestrune {

class JSONWriter;
class JSONPath;

/// What one render did. As JSON an object whose keys equal the field names; reading requires all seven.
struct RenderReport {
    std::int64_t frames = 0;                       // output frames written
    double seconds = 0;                            // length of the rendered span, unrounded
    double renderSeconds = 0;                      // wall-clock time of the render, rounded to 0.1
    double lufs = 0;                               // loudness of the mix, rounded to 0.1; 0 without audio
    double limiterTouched = 0;                     // the mix's limiter figure; 0 without audio
    std::map<std::string, double> clipGainsDb;     // the mix's levelling gains; empty without audio
    std::map<std::string, double> stageSeconds;    // seconds per render stage, each rounded to 0.1

    static RenderReport read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const RenderReport&) const = default;
};

}  // namespace kestrune
