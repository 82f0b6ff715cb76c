#pragma once

// Small projects and edits for the hand editor's conversion tests: clips by file name, analysis records with
// a duration and a picture size, and JSON written inline.

#include "Kestrune/handedit/HandEdit.h"
#include "KestruneCore/document/JSONWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrune::testing {

using json = nlohmann::json;

inline HandEditProject project(std::initializer_list<std::pair<std::string, std::string>> clips,
                               std::string name = "p1700000000") {
    HandEditProject p;
    p.name = std::move(name);
    p.created = "2026-03-01T09:30:00Z";
    for (const auto& [id, file] : clips) p.clips.push_back({id, "/projects/" + p.name + "/media/" + file});
    return p;
}

inline void analyse(HandEditProject& p, const std::string& clip, double duration, std::int64_t width = 1920,
                    std::int64_t height = 1080) {
    ClipAnalysis record;
    record.id = clip;
    record.duration = duration;
    record.media.width = width;
    record.media.height = height;
    p.analysis.push_back(record);
}

/// The text edit.json would hold: compact, sorted keys, whole numbers without a fraction.
inline std::string fileText(const json& value) {
    JSONWriter w;
    w.value(value);
    return w.take();
}

}  // namespace kestrune::testing
