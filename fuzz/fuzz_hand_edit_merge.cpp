// The timeline page's documents from arbitrary bytes merged into an edit that uses every part the page shows:
// the merge never crashes, hangs or throws, answers an object and its problems sorted and once each. Bytes that
// read as an edit instead come back unchanged from their own untouched document.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Kestrune/handedit/HandEdit.h"
#include "KestruneCore/document/JSONWriter.h"

namespace {

using nlohmann::json;
using namespace kestrune;

const HandEditProject& fuzzProject() {
    static const HandEditProject project = [] {
        HandEditProject p;
        p.name = "p1700000000";
        p.created = "2026-03-01T09:30:00Z";
        for (const char* file : {"a.mov", "b.mp4", "c.png", "m.m4a"})
            p.clips.push_back({std::string(file, 1), std::string("/p/media/") + file});
        ClipAnalysis record;
        record.id = "a";
        record.duration = 20;
        record.media.width = 1920;
        record.media.height = 1080;
        Transcript words;
        for (int k = 0; k < 20; ++k) words.words.push_back(Word{"w", k + 0.1, k + 0.8, std::nullopt});
        record.transcript = words;
        p.analysis.push_back(record);
        return p;
    }();
    return project;
}

const json& fuzzBase() {
    static const json base = json::parse(R"({"pieces":[{"clip":"a","in":1,"out":6,"crop":{"x":0,"y":0,"w":960,"h":540}},
        {"clip":"b","in":0,"out":3},{"clip":"c","in":0,"out":2},{"clip":"z","in":0,"out":1}],
      "grade":{"exposure":0.2},"moves":[{"from":0,"to":3,"zoom":[1,1.5]}],"broll":[{"from":1,"to":2}],
      "audio":{"sounds":[{"at":4}],"tracks":[{"clip":"m","from":0,"to":5},{"clip":"m","auto":true}]},
      "blocks":[{"id":"g","type":"graphic","from":1,"to":2,"template":"t","fields":{"values":{"a":1}}}],
      "captions":{"overrides":{"k":{"copies":[{"style":"x"}]}}},
      "motion":{"items":[{"id":"g","type":"graphic","start":1,"duration":1,"src":{"block":"g"},"fields":{"template":"t"}},
        {"id":"cap:k","type":"caption","start":2,"duration":1,"auto":true,"key":"k","src":{"caption":"k"}},
        {"id":"cap:k+1","type":"caption","start":7,"duration":1,"auto":true,"key":"k+1","src":{"caption":"k"}}]}})");
    return base;
}

std::string text(const json& value) {
    JSONWriter w;
    w.value(value);
    return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool asEdit = data[0] & 1;
    const json input = json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), nullptr, false);
    if (input.is_discarded()) return 0;
    const HandEditProject& project = fuzzProject();
    if (asEdit) {
        // Only edits that can be written at all (no number out of range) have bytes to compare.
        if (!input.is_object()) return 0;
        const json document = json::parse(HandEdit::buildEditorDocument(input, project).dump());
        const HandEdit::Merge merge = HandEdit::mergeEditorDocument(document, input, project);
        if (merge.changed || text(merge.edit) != text(input)) std::abort();
        return 0;
    }
    const HandEdit::Merge merge = HandEdit::mergeEditorDocument(input, fuzzBase(), project);
    if (!merge.edit.is_object()) std::abort();
    if (!std::is_sorted(merge.problems.begin(), merge.problems.end()) ||
        std::adjacent_find(merge.problems.begin(), merge.problems.end()) != merge.problems.end())
        std::abort();
    return 0;
}
