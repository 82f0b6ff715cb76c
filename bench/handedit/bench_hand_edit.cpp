// The timeline page's round trip for a 200-piece edit: 20 spoken clips of 60 s cut into 10 pieces each, a
// b-roll, effect and sound every few pieces, four music tracks, 40 graphics and texts, 200 captions with
// copies, a grade and camera moves. Prints the time of building the page's document, of merging it back
// untouched, and of merging it back after a trim of the first slide (which snaps the cut point to speech and
// moves every timed item), as the median and the worst of 50 runs each. The target is 50 ms for a round trip.
#include "Kestrune/handedit/HandEdit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace kestrune;
using nlohmann::json;

namespace {

constexpr int clipCount = 20;
constexpr int piecesPerClip = 10;
constexpr double clipSeconds = 60;
constexpr int runs = 50;

// Builds the media side of the benchmark. The ids made here, "clip0" to "clip19" and "music0" to
// "music3", must stay in step with makeEdit, whose pieces, b-roll and tracks name their clips by
// id alone.
HandEditProject makeProject() {
    HandEditProject p;
    p.name = "p1700000000";
    p.created = "2026-03-01T09:30:00Z";
    for (int c = 0; c < clipCount; ++c) {
        const std::string id = "clip" + std::to_string(c);
        p.clips.push_back({id, "/p/media/" + id + ".mov"});
        ClipAnalysis record;
        record.id = id;
        record.duration = clipSeconds;
        record.media.width = 1920;
        record.media.height = 1080;
        Transcript words;
        PauseMap pauses;
        pauses.thresholdDb = -40;
        Envelope envelope;
        // The level curve holds 100 values a second, so 60 s gives 6000 values. They start at -20,
        // above the -40 threshold set for the pauses.
        envelope.db.assign(static_cast<size_t>(clipSeconds * 100), -20.f);
        // A word starts every 0.4 s and lasts 0.3 s, so 150 of them span the minute: the first
        // runs from 0.02 to 0.32 s, the last from 59.62 to 59.92 s.
        for (int k = 0; k < 150; ++k) {
            const double a = k * 0.4 + 0.02, b = a + 0.3;
            words.words.push_back(Word{"word", a, b, std::nullopt});
            // Six words share one speech chunk. The first word of a group opens it and each word
            // moves its end on, so the first chunk runs from 0.02 to 2.32 s. Word 0 opens a chunk,
            // which is why back() has an element from the start.
            if (k % 6 == 0) pauses.chunks.push_back(SpeechChunk{a, b, std::nullopt});
            pauses.chunks.back().b = b;
            for (size_t i = static_cast<size_t>(b * 100); i < static_cast<size_t>((b + 0.1) * 100); ++i)
                if (k % 6 == 5) envelope.db[i] = -60.f;
        }
        record.transcript = words;
        record.pauses = pauses;
        record.envelope = envelope;
        p.analysis.push_back(record);
    }
    // The music clips get no analysis record: the project ends with 24 clips and 20 records.
    for (int m = 0; m < 4; ++m) p.clips.push_back({"music" + std::to_string(m), "/p/media/music" + std::to_string(m) + ".m4a"});
    return p;
}

// Builds the edit over the clips of makeProject. One pass over the pieces fills every timed list,
// with t as the running start of the current piece on the timeline.
json makeEdit() {
    json edit = {{"format", {{"width", 1080}, {"height", 1920}}},
                 {"grade", {{"exposure", 0.2}, {"contrast", 1.1}, {"saturation", 0.9}}}};
    json pieces = json::array(), broll = json::array(), effects = json::array(), moves = json::array(),
         blocks = json::array(), items = json::array(), sounds = json::array(), tracks = json::array();
    double t = 0;
    for (int c = 0; c < clipCount; ++c)
        for (int k = 0; k < piecesPerClip; ++k) {
            // Pieces take 4.8 s out of every 6 s of the clip, leaving 1.2 s unused between
            // neighbours. The last one runs from 54.5 to 59.3 s, still inside the 60 s clip.
            const double in = k * 6 + 0.5, out = in + 4.8;
            json piece = {{"clip", "clip" + std::to_string(c)}, {"in", in}, {"out", out}};
            if (k % 3 == 0) piece["crop"] = {{"x", 240}, {"y", 0}, {"w", 1440}, {"h", 1080}};
            pieces.push_back(piece);
            // Piece number over the whole edit, 0 to 199. It spaces out the extras and keeps the
            // ids made from it unique.
            const int n = c * piecesPerClip + k;
            if (n % 4 == 0) broll.push_back({{"id", "r" + std::to_string(n)}, {"clip", "clip0"}, {"from", t + 1}, {"to", t + 3}});
            if (n % 5 == 0) effects.push_back({{"kind", "glow"}, {"from", t}, {"to", t + 2}});
            if (n % 6 == 0) moves.push_back({{"from", t + 0.5}, {"to", t + 3}, {"zoom", {1, 1.3}}});
            if (n % 3 == 0) sounds.push_back({{"at", t + 0.2}, {"name", "whoosh"}});
            if (n % 5 == 0) {
                const std::string id = "b" + std::to_string(n);
                // Each graphic is written twice, as a block here and as a motion item below. The
                // two share an id and must cover the same time: t + 1 to t + 2.5 here is a start
                // of t + 1 and a duration of 1.5 there.
                blocks.push_back({{"id", id}, {"type", "graphic"}, {"from", t + 1}, {"to", t + 2.5}, {"template", "lower-third"},
                                  {"fields", {{"values", {{"name", "Speaker " + std::to_string(n)}}}}}});
                items.push_back({{"id", id}, {"type", "graphic"}, {"start", t + 1}, {"duration", 1.5}, {"src", {{"block", id}}},
                                 {"fields", {{"template", "lower-third"}, {"values", {{"name", "Speaker " + std::to_string(n)}}}}}});
            }
            const std::string key = "k" + std::to_string(n);
            items.push_back({{"id", "cap:" + key}, {"type", "caption"}, {"start", t + 0.3}, {"duration", 2}, {"auto", true},
                             {"key", key}, {"src", {{"caption", key}}}, {"track", 100},
                             {"fields", {{"words", "a few spoken words here"}, {"style", "bold"}, {"size", 64}}}});
            // Only the kept length moves the timeline on, so 200 pieces of 4.8 s end at about 960
            // s.
            t += out - in;
        }
    // The four tracks follow each other with 10 s between them: 0 to 190, 200 to 390, and so on up
    // to 790 s.
    for (int m = 0; m < 4; ++m)
        tracks.push_back({{"clip", "music" + std::to_string(m)}, {"from", m * 200.0}, {"to", m * 200.0 + 190}, {"gainDb", -12},
                          {"fadeMs", 500}});
    // Needs the final t, so it comes after the loop: this automatic track covers the whole
    // timeline.
    tracks.push_back({{"clip", "music0"}, {"auto", true}, {"from", 0}, {"to", t}});
    edit["pieces"] = pieces;
    edit["broll"] = broll;
    edit["effects"] = effects;
    edit["moves"] = moves;
    edit["blocks"] = blocks;
    edit["audio"] = {{"tracks", tracks}, {"sounds", sounds}};
    // The override on caption k3 moves its start and lists one copy. The item "cap:k3+1" added
    // next stands for that copy and points back to k3 as its source.
    edit["captions"] = {{"style", "bold"}, {"overrides", {{"k3", {{"dStart", 0.1}, {"copies", {{{"style", "x"}}}}}}}}};
    items.push_back({{"id", "cap:k3+1"}, {"type", "caption"}, {"start", 20}, {"duration", 1}, {"auto", true}, {"key", "k3+1"},
                     {"src", {{"caption", "k3"}}}, {"fields", {{"words", "again"}}}});
    // The items are copied into the edit here, so anything added to the list later would not reach
    // it. By now it holds 241: 200 captions, 40 graphics and the copy.
    edit["motion"] = {{"width", 1080}, {"height", 1920}, {"duration", t}, {"items", items},
                      {"library", {{"lower-third", {{"html", "<div class=lt></div>"}}}}}};
    return edit;
}

struct Figures {
    double median = 0, worst = 0;
};

// Runs the work 50 times with no warm-up, so a slow first run counts towards the worst figure.
// With an even count the median is the upper of the two middle times, ms[25].
Figures time(const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main() {
    const HandEditProject project = makeProject();
    const json edit = makeEdit();
    const json document = HandEdit::buildEditorDocument(edit, project);
    json trimmed = document;
    // The first piece plays 0.5 to 5.3 s of its clip. Starting at 1100 ms with a length of 4200 ms
    // keeps the end at 5300 ms, so only the head is trimmed. The new start falls inside the word
    // from 0.82 to 1.12 s.
    trimmed["slides"][0]["layers"][0]["videoTrimStartMs"] = 1100;
    trimmed["slides"][0]["durationMs"] = 4200;

    // The page hands the document back as JSON text: that parse is part of the round trip.
    const std::string text = document.dump(), trimmedText = trimmed.dump();
    // Both flags gather over all runs: one wrong merge turns a flag false for good.
    bool untouchedSame = true, trimChanged = true;
    const Figures build = time([&] { (void)HandEdit::buildEditorDocument(edit, project).dump(); });
    // The comparison of the merged edit with the original is inside the timed work, so it adds to
    // this figure.
    const Figures untouched = time([&] {
        const HandEdit::Merge m = HandEdit::mergeEditorDocument(json::parse(text), edit, project);
        untouchedSame = untouchedSame && !m.changed && m.edit == edit;
    });
    const Figures trim = time([&] {
        const HandEdit::Merge m = HandEdit::mergeEditorDocument(json::parse(trimmedText), edit, project);
        trimChanged = trimChanged && m.changed;
    });
    const Figures round = time([&] {
        const json d = json::parse(HandEdit::buildEditorDocument(edit, project).dump());
        (void)HandEdit::mergeEditorDocument(d, edit, project);
    });

    std::printf("hand editor round trip: %zu pieces, %zu motion items, document %zu bytes\n", edit["pieces"].size(),
                edit["motion"]["items"].size(), text.size());
    std::printf("  build the document (and write it)   median %7.2f ms  worst %7.2f ms\n", build.median, build.worst);
    std::printf("  merge back untouched (with parse)   median %7.2f ms  worst %7.2f ms  same edit: %s\n",
                untouched.median, untouched.worst, untouchedSame ? "yes" : "NO");
    std::printf("  merge back after a trim             median %7.2f ms  worst %7.2f ms  changed: %s\n", trim.median,
                trim.worst, trimChanged ? "yes" : "NO");
    std::printf("  edit -> document -> merge           median %7.2f ms  worst %7.2f ms  (target 50 ms)\n",
                round.median, round.worst);
    // The exit code reflects only whether the merges gave the right answer; missing the 50 ms
    // target does not fail the run.
    return untouchedSame && trimChanged ? 0 : 1;
}
