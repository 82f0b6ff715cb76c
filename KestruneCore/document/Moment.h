#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "KestruneCore/document/JSONPath.h"

namespace kestrune {

class JSONWriter;

/// A visually coherent stretch of a clip, found by the clip analysis. Every key is required when read.
struct Moment {
    double a = 0;                        // seconds: start of the stretch
    double b = 0;                        // seconds: end
    double best = 0;                     // seconds: the best frame of the stretch
    std::vector<std::string> labels;     // what the pictures show
    std::vector<std::string> text;       // on-screen text
    std::int64_t faces = 0;
    double sharpness = 0;

    static Moment read(const nlohmann::json& value, const JSONPath& path);
    void write(JSONWriter& w) const;
    bool operator==(const Moment&) const = default;
};

}  // namespace kestrune
