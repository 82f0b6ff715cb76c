#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/ProjectAnalysis.h"

namespace kestrune {

/// Where speech sounds in one clip, for placing cuts around words: the transcript's words, the pause
/// map's speech chunks and dips, its voicing threshold and the level envelope. A plain value; every
/// operation is a pure read.
///
/// Kept by the builders: at least one word; `chunkOf` has one entry per word, each -1 or an index into
/// `chunks` (`chunkIndices` gives the usual assignment). Word indices passed to the operations are valid.
struct ClipSpeech {
    /// Which end of a cut window a cut may use.
    enum class Edge {
        pieceStart,  // the window's `hi`: where a kept piece starts
        pieceEnd,    // its `lo`: where a kept piece ends
        pieceJoin,   // either: where one piece runs straight into the next
    };

    /// Where a cut between two words may fall, and whether that stretch is audibly quiet.
    struct CutWindow {
        double lo = 0;
        double hi = 0;
        bool quiet = false;
        bool operator==(const CutWindow&) const = default;
    };

    /// Seconds in the clip where a word really sounds.
    struct Span {
        double start = 0;
        double end = 0;
        bool operator==(const Span&) const = default;
    };

    /// The envelope's lowest level in a stretch and its time.
    struct QuietPoint {
        double t = 0;
        float db = 0;
        bool operator==(const QuietPoint&) const = default;
    };

    std::string id;
    double duration = 0;
    std::vector<Word> words;
    std::vector<int> chunkOf;
    std::vector<SpeechChunk> chunks;
    std::vector<Dip> dips;
    float threshold = 0;
    std::optional<Envelope> envelope;

    /// The chunk of each word: the first chunk whose span, widened by 0.05 s on both sides, holds the
    /// word's midpoint (ends included), else the nearest chunk (distance to its nearer end; the first of
    /// equally near ones); -1 only without chunks.
    static std::vector<int> chunkIndices(const std::vector<Word>& words,
                                         const std::vector<SpeechChunk>& chunks);

    /// The word's times clamped into its chunk; a span that clamping squeezes below 0.02 s becomes 0.02 s
    /// around the word's midpoint held 0.01 s inside the chunk.
    Span wordSpan(int word) const;
    /// The window between word `after` and the next: -1 gives the window before the first word, the
    /// last index the one after the last word.
    CutWindow cutWindow(int after) const;
    /// The latest cut before the word: 0.04 s before its chunk (or itself without chunk), not before the
    /// previous chunk's end nor 0.
    double latestCut(int before) const;
    /// The earliest cut after the word: 0.06 s after its chunk (or itself without chunk), not past the
    /// next chunk's start nor the clip's end.
    double earliestCut(int after) const;
    /// The word whose span's midpoint is nearest to `t` (the earlier of equally near ones); none without
    /// words.
    std::optional<int> nearestWord(double t) const;
    /// The lowest envelope level at a level time from `from` to `to` (the first of equals); none without
    /// a usable envelope, when `from` is not below `to` or when no level time lies between them.
    std::optional<QuietPoint> quietestPoint(double from, double to) const;
    /// Whether `t` lies in running speech: away from the clip's ends, well inside a chunk, away from
    /// dips, and louder than the threshold around it.
    bool isInSpeech(double t) const;
    /// Whether a cut at `t` would cut into a word.
    bool clipsWord(double t) const;
    /// The nearest quiet cut within `within` seconds of `t` on the given edge of a cut window; none when a
    /// cut at `t` clips no word (nothing to move) or when no safe cut is near enough.
    std::optional<double> safeCut(double t, Edge edge, double within) const;
};

/// Moves the "in" and "out" of edited pieces out of words. `pieces` is the edited list (JSON objects
/// with "clip", "in" and "out" among other keys), `before` the list before the edit, `speech` the timing
/// of each clip by id and `within` the furthest a point may move, in seconds. Points that the edit left
/// where they were (same clip, same key, within 0.5 ms of a piece before the edit) stay; a join of two
/// pieces of one clip moves as one point. Moved values are rounded to the millisecond; nothing else of
/// a piece changes.
std::vector<nlohmann::json> snapPiecesToSpeech(std::vector<nlohmann::json> pieces,
                                               const std::vector<nlohmann::json>& before,
                                               const std::map<std::string, ClipSpeech>& speech,
                                               double within);

}  // namespace kestrune
