// Reads and writes a large edit document (2,000 pieces) and the analysis.json of a one-hour clip
// (360,000 envelope values), and prints each time beside nlohmann's plain parse and dump of the same text.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/document/ProjectAnalysis.h"

using nlohmann::json;

namespace {

// Two JSON texts are built in memory from fixed formulas, so their content is the same on each
// run. For each text, measure times four operations through bestMs: nlohmann's parse and dump,
// then the record type's own parse and text. A record type fits measure if it has a static parse
// that takes the text and a text() whose result has a size. The printed ratios divide our time by
// nlohmann's, so above 1 means slower.
std::string editText() {
    json doc = {{"version", 1}, {"format", {{"width", 1080}, {"height", 1920}, {"fps", 30}}}};
    json pieces = json::array(), broll = json::array(), texts = json::array();
    double t = 0;
    for (int i = 0; i < 2000; ++i) {
        // Piece 8 starts at 8 * 1.37 = 10.96 and lasts 0.8 + 0.11 = 0.91 s; lengths run from 0.8
        // to 1.46 s.
        double in = (i % 50) * 1.37, out = in + 0.8 + (i % 7) * 0.11;
        json piece = {{"clip", "clip" + std::to_string(i % 40)}, {"in", in}, {"out", out}};
        // The optional keys come at steps of 3, 5 and 4, so pieces carry differing mixes of them;
        // one in 60 has all three.
        if (i % 3 == 0) piece["gainDb"] = -1.5;
        if (i % 5 == 0) piece["grade"] = {{"exposure", 0.2}, {"contrast", 1.1}};
        if (i % 4 == 0) piece["crop"] = {{"x", 10}, {"y", 0}, {"w", 607.5}, {"h", 1080}};
        pieces.push_back(piece);
        // Gives 200 overlays, and the step of 8 below gives 250 texts.
        if (i % 10 == 0)
            broll.push_back({{"clip", "b" + std::to_string(i % 9)}, {"srcIn", 0.5}, {"from", t}, {"to", t + 1.2},
                             {"layout", "pip"}, {"radius", 24}, {"zoom", {1.0, 1.15}},
                             {"enter", {{"kind", "pop"}, {"dur", 0.3}}}});
        if (i % 8 == 0)
            texts.push_back({{"lines", {"Line one of the caption", "and two"}}, {"size", 64}, {"top", 1400},
                             {"from", t}, {"to", t + 2}});
        // Advanced only after use, so an overlay or text of this round starts where its piece
        // starts.
        t += out - in;
    }
    doc["pieces"] = pieces;
    doc["broll"] = broll;
    doc["texts"] = texts;
    // The extra pair of braces makes "tracks" an array holding one object; without it nlohmann
    // would build the object alone.
    doc["audio"] = {{"tracks", {{{"clip", "music"}, {"gainDb", -8}}}}};
    return doc.dump();
}

std::string analysisText() {
    json clip = {{"id", "long"},
                 {"source", "long.mov"},
                 {"duration", 3600.0},
                 {"media",
                  {{"width", 1920}, {"height", 1080}, {"fps", 29.97}, {"hdr", false}, {"rotationDegrees", 0},
                   {"codec", "avc1"}, {"audioChannels", 2}}},
                 {"thumbnails", json::array()},
                 {"labels", json::array()},
                 {"timings", {{"probe", 0.02}}}};
    // One value per 0.01 s hop: 360,000 * 0.01 = 3,600 s, which matches the duration above.
    std::vector<float> db(360000);
    for (std::size_t i = 0; i < db.size(); ++i)
        db[i] = std::round(static_cast<float>(-30.0 + 20.0 * std::sin(i * 0.013) - (i % 17) * 0.37) * 100) / 100;
    json env = json::array();
    for (float v : db) env.push_back(v);
    clip["envelope"] = {{"hop", 0.01}, {"db", env}};
    json words = json::array();
    // A word every 0.4 s fills the hour: 9,000 * 0.4 = 3,600 s. Each lasts 0.3 s, leaving a gap of
    // 0.1 s.
    for (int i = 0; i < 9000; ++i)
        words.push_back({{"w", "word" + std::to_string(i % 300)}, {"a", i * 0.4}, {"b", i * 0.4 + 0.3}, {"conf", 0.9}});
    clip["transcript"] = {{"engine", "SpeechTranscriber"}, {"locale", "en_US"}, {"words", words}};
    return json{{"version", 1}, {"createdAt", "2026-12-15T04:05:43Z"}, {"clips", {clip}}}.dump();
}

double bestMs(const std::function<void()>& f, int runs) {
    // Higher than any real time, so the first run sets it; main makes sure there is at least one
    // run.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        f();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
    }
    return best;
}

template <class Record>
void measure(const char* name, const std::string& text, int runs) {
    // Writes to a volatile count as visible effects, so the sizes stored here have to be computed.
    volatile std::size_t sink = 0;
    double plainParse = bestMs([&] { sink = json::parse(text).size(); }, runs);
    // Parsed outside the clock, so the dump below is timed alone; the record for the write test is
    // prepared the same way.
    json parsed = json::parse(text);
    double plainDump = bestMs([&] { sink = parsed.dump().size(); }, runs);
    double ourRead = bestMs(
        [&] {
            // The record is destroyed inside the timed call, as is nlohmann's temporary value in
            // the plain parse.
            Record r = Record::parse(text);
            sink = sink + 1;
        },
        runs);
    Record record = Record::parse(text);
    double ourWrite = bestMs([&] { sink = record.text().size(); }, runs);
    std::printf("[bench] %s (%zu bytes)\n", name, text.size());
    std::printf("[bench]   read  %8.2f ms   nlohmann parse %8.2f ms   ratio %.2f\n", ourRead, plainParse,
                ourRead / plainParse);
    std::printf("[bench]   write %8.2f ms   nlohmann dump  %8.2f ms   ratio %.2f\n", ourWrite, plainDump,
                ourWrite / plainDump);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 and is raised to 1 run.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    measure<kestrune::EditDocument>("edit document, 2000 pieces", editText(), runs);
    measure<kestrune::ProjectAnalysis>("analysis.json, one-hour clip", analysisText(), runs);
    return 0;
}
