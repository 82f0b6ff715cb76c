/*
 * Finds cut points around spoken words and moves the edges of edited pieces onto them. Words tied
 * to speech chunks give the cut windows between neighbouring words, and `safeCut` searches those
 * windows for a point that passes the same tests the old point failed. `snapPiecesToSpeech` walks
 * the edited list in order and rewrites "in" and "out" with the results. `chunkOf` must be filled
 * before a span or window is asked for, because it is indexed directly by word.
 */
#include "Kestrune/analysis/ClipSpeech.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace kestrune {

namespace {

bool insideWord(const std::vector<Word>& words, double t) {
    return std::any_of(words.begin(), words.end(),
                       [&](const Word& w) { return w.a + 0.04 < t && t < w.b - 0.04; });
}

double midpoint(const ClipSpeech::Span& span) {
    return (span.start + span.end) / 2;
}

/// An index of `count` levels nearest to `value`, held inside the list (count > 0).
std::size_t clampedIndex(double value, std::size_t count) {
    const double last = double(count - 1);
    // Range checks happen on the double, because converting a NaN, negative or too large value to
    // an unsigned index is undefined.
    if (!(value > 0)) return 0;  // also NaN
    if (value >= last) return count - 1;
    return std::size_t(value);
}

double toMillisecond(double t) {
    return std::round(t * 1000) / 1000;
}

}  // namespace

std::vector<int> ClipSpeech::chunkIndices(const std::vector<Word>& words,
                                          const std::vector<SpeechChunk>& chunks) {
    std::vector<int> out;
    out.reserve(words.size());
    for (const Word& word : words) {
        const double m = (word.a + word.b) / 2;
        int found = -1;
        for (std::size_t c = 0; c < chunks.size() && found < 0; ++c)
            if (chunks[c].a - 0.05 <= m && m <= chunks[c].b + 0.05) found = int(c);
        if (found < 0) {
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t c = 0; c < chunks.size(); ++c) {
                // The midpoint lies outside every chunk here, so the distance to the nearer end is
                // the distance to the chunk.
                const double distance = std::min(std::abs(m - chunks[c].a), std::abs(m - chunks[c].b));
                if (distance < best) {
                    best = distance;
                    found = int(c);
                }
            }
        }
        out.push_back(found);
    }
    return out;
}

ClipSpeech::Span ClipSpeech::wordSpan(int word) const {
    const Word& w = words[std::size_t(word)];
    const int c = chunkOf[std::size_t(word)];
    if (c < 0) return {w.a, w.b};
    const double ca = chunks[std::size_t(c)].a;
    const double cb = chunks[std::size_t(c)].b;
    // A word wholly outside its chunk collapses onto the chunk's edge: 2.1 to 2.3 in a chunk from
    // 1.0 to 2.0 gives 2.0 to 2.0. The branch below then turns that into 1.98 to 2.0.
    Span span{std::min(cb, std::max(w.a, ca)), std::min(cb, std::max(w.b, ca))};
    if (span.end - span.start < 0.02) {
        double m = (w.a + w.b) / 2;
        m = std::max(m, ca + 0.01);
        // The upper bound is applied last, so it wins in a chunk shorter than 0.02 s. The clamps
        // in the next line then make the span the whole chunk.
        m = std::min(m, cb - 0.01);
        span = {std::max(ca, m - 0.01), std::min(cb, m + 0.01)};
    }
    return span;
}

double ClipSpeech::latestCut(int before) const {
    const int c = chunkOf[std::size_t(before)];
    if (c < 0) return std::max(0.0, words[std::size_t(before)].a - 0.04);
    double t = chunks[std::size_t(c)].a - 0.04;
    // In a short pause the previous chunk's end wins: with chunks ending at 1.98 and starting at
    // 2.00 the cut is 1.98, not 1.96.
    if (c > 0) t = std::max(t, chunks[std::size_t(c) - 1].b);
    return std::max(t, 0.0);
}

double ClipSpeech::earliestCut(int after) const {
    const int c = chunkOf[std::size_t(after)];
    if (c < 0) return std::min(duration, words[std::size_t(after)].b + 0.06);
    double t = chunks[std::size_t(c)].b + 0.06;
    if (std::size_t(c) + 1 < chunks.size()) t = std::min(t, chunks[std::size_t(c) + 1].a);
    return std::min(t, duration);
}

ClipSpeech::CutWindow ClipSpeech::cutWindow(int after) const {
    const int last = int(words.size()) - 1;
    // The stretches before the first and after the last word count as quiet without a look at dips
    // or levels.
    if (after < 0) return {0, latestCut(0), true};
    if (after >= last) return {earliestCut(last), duration, true};

    const int c1 = chunkOf[std::size_t(after)];
    const int c2 = chunkOf[std::size_t(after) + 1];
    // Only words in different, ascending chunks have a pause between them, which also guarantees
    // that chunks c1 + 1 and c2 - 1 exist. Chunks ending at 2.0 and starting at 2.5 give a window
    // from 2.06 to 2.46. Treat `lo` and `hi` as two candidate points rather than an ordered range,
    // since in a pause under 0.1 s `lo` can be the later one.
    if (c1 >= 0 && c2 > c1) {
        const double lo = std::min(chunks[std::size_t(c1)].b + 0.06, chunks[std::size_t(c1) + 1].a);
        const double hi = std::max(chunks[std::size_t(c2)].a - 0.04, chunks[std::size_t(c2) - 1].b);
        return {lo, hi, true};
    }

    // Within one chunk the search runs between the words' midpoints, so it also finds a dip that
    // lies inside the transcript's times for either word.
    const double m1 = midpoint(wordSpan(after));
    const double m2 = midpoint(wordSpan(after + 1));
    const Dip* lowest = nullptr;
    for (const Dip& dip : dips)
        if (m1 < dip.t && dip.t < m2 && (!lowest || dip.db < lowest->db)) lowest = &dip;
    // The deepest dip wins, not the nearest, and it counts as quiet without a threshold test.
    if (lowest) return {lowest->t, lowest->t, true};
    // A point louder than the threshold is still returned, but marked not quiet, so `safeCut`
    // passes over it.
    if (auto point = quietestPoint(m1, m2)) return {point->t, point->t, threshold >= point->db};
    const double middle = (m1 + m2) / 2;
    return {middle, middle, false};
}

std::optional<ClipSpeech::QuietPoint> ClipSpeech::quietestPoint(double from, double to) const {
    if (!envelope || !(envelope->hop > 0) || envelope->db.empty() || !(from < to)) return std::nullopt;
    const double hop = envelope->hop;
    // Rounding inwards keeps only levels inside the stretch: with a hop of 0.1, 0.25 to 0.48
    // compares levels 3 and 4. From 0.21 to 0.29 the bounds cross (3 and 2), and there is no
    // point.
    const double first = std::max(0.0, std::ceil(from / hop));
    const double last = std::min(double(envelope->db.size() - 1), std::floor(to / hop));
    if (!(first <= last)) return std::nullopt;
    std::size_t best = std::size_t(first);
    for (std::size_t i = best + 1; i <= std::size_t(last); ++i)
        if (envelope->db[i] < envelope->db[best]) best = i;
    return QuietPoint{hop * double(best), envelope->db[best]};
}

std::optional<int> ClipSpeech::nearestWord(double t) const {
    if (words.empty()) return std::nullopt;
    if (words.size() == 1) return 0;
    int best = 0;
    double bestDistance = std::abs(midpoint(wordSpan(0)) - t);
    for (int i = 1; i < int(words.size()); ++i) {
        const double distance = std::abs(midpoint(wordSpan(i)) - t);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

bool ClipSpeech::isInSpeech(double t) const {
    if (!(t > 0.05 && t < duration - 0.05)) return false;
    if (std::none_of(chunks.begin(), chunks.end(),
                     [&](const SpeechChunk& c) { return c.a + 0.03 < t && t < c.b - 0.03; }))
        return false;
    // A dip's own time therefore never counts as running speech, so a dip picked by `cutWindow`
    // passes this half of the check in `safeCut`.
    if (std::any_of(dips.begin(), dips.end(), [&](const Dip& d) { return std::abs(d.t - t) <= 0.04; }))
        return false;
    if (envelope && envelope->hop > 0 && !envelope->db.empty()) {
        const std::vector<float>& db = envelope->db;
        // Looks at the nearest level and two on each side, fewer at the ends: level 10 checks 8 to
        // 12. A single level at or below the threshold is enough to rule out speech. Without a
        // usable envelope the chunk and dip tests decide alone.
        const std::size_t at = clampedIndex(std::round(t / envelope->hop), db.size());
        const std::size_t from = at >= 2 ? at - 2 : 0;
        const std::size_t to = std::min(db.size() - 1, at + 2);
        const float lowest =
            *std::min_element(db.begin() + std::ptrdiff_t(from), db.begin() + std::ptrdiff_t(to) + 1);
        if (!(lowest > threshold)) return false;
    }
    return true;
}

bool ClipSpeech::clipsWord(double t) const {
    return insideWord(words, t) || isInSpeech(t);
}

std::optional<double> ClipSpeech::safeCut(double t, Edge edge, double within) const {
    if (!clipsWord(t)) return std::nullopt;
    std::optional<double> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    // A candidate must lie in the clip and within reach, beat the best so far and clip no word
    // itself. The strict comparison keeps the earlier of two equally near candidates.
    auto consider = [&](double c) {
        const double distance = std::abs(c - t);
        if (!(c >= 0 && c <= duration && distance <= within && distance < bestDistance)) return;
        if (insideWord(words, c) || isInSpeech(c)) return;
        best = c;
        bestDistance = distance;
    };
    // Starting at -1 includes the window before the first word, and the last index gives the one
    // after the last word.
    for (int i = -1; i < int(words.size()); ++i) {
        const CutWindow window = cutWindow(i);
        if (!window.quiet) continue;
        switch (edge) {
            case Edge::pieceStart:
                consider(window.hi);
                break;
            case Edge::pieceEnd:
                consider(window.lo);
                break;
            case Edge::pieceJoin:
                consider(window.lo);
                consider(window.hi);
                break;
        }
    }
    return best;
}

// Snapping edited pieces

namespace {

using json = nlohmann::json;

// The pointer refers into `piece`, so it must not be used after that object is gone.
const json* member(const json& piece, const char* key) {
    if (!piece.is_object()) return nullptr;
    auto it = piece.find(key);
    return it == piece.end() ? nullptr : &*it;
}

std::optional<double> number(const json& piece, const char* key) {
    const json* v = member(piece, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

/// Whether both are pieces of the same clip (its id a text).
bool sameClip(const json& piece, const json& other) {
    // Testing one side for text is enough, because equality then makes the other a text too.
    const json* a = member(piece, "clip");
    const json* b = member(other, "clip");
    return a && b && a->is_string() && *a == *b;
}

bool near(double a, double b) {
    return std::abs(a - b) <= 0.0005;
}

}  // namespace

std::vector<json> snapPiecesToSpeech(std::vector<json> pieces, const std::vector<json>& before,
                                     const std::map<std::string, ClipSpeech>& speech, double within) {
    // A point the edit did not move: a piece before the edit of the same clip has it under the same key. The
    // pieces before are looked up by their clip (an edit has hundreds).
    std::unordered_map<std::string, std::vector<const json*>> beforeByClip;
    // The map holds pointers into `before`, which stays unchanged for the whole call.
    for (const json& old : before)
        if (const json* clip = member(old, "clip"); clip && clip->is_string())
            beforeByClip[clip->get_ref<const std::string&>()].push_back(&old);
    auto unchanged = [&](const json& piece, const char* key, double value) {
        const json* clip = member(piece, "clip");
        if (!clip || !clip->is_string()) return false;
        const auto found = beforeByClip.find(clip->get_ref<const std::string&>());
        if (found == beforeByClip.end()) return false;
        // Any earlier piece of the clip will do, whatever its position, so reordering pieces does
        // not make their points count as moved.
        return std::any_of(found->second.begin(), found->second.end(), [&](const json* old) {
            auto v = number(*old, key);
            return v && near(*v, value);
        });
    };

    // Order matters: a join moved here also rewrites the next piece's "in", which the next round
    // then reads.
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        json& piece = pieces[k];
        const json* clip = member(piece, "clip");
        if (!clip || !clip->is_string()) continue;
        auto found = speech.find(clip->get<std::string>());
        if (found == speech.end()) continue;
        const ClipSpeech& timing = found->second;
        auto in = number(piece, "in");
        auto out = number(piece, "out");
        if (!in || !out || !(*in < *out)) continue;

        // The start, unless it joins the previous piece (which moves the join).
        const bool startJoins = k > 0 && sameClip(piece, pieces[k - 1]) && [&] {
            auto previousOut = number(pieces[k - 1], "out");
            return previousOut && near(*previousOut, *in);
        }();
        // The previous round has already dealt with a join, and moved or not, both of its sides
        // still agree.
        if (!startJoins && !unchanged(piece, "in", *in)) {
            auto c = timing.safeCut(*in, ClipSpeech::Edge::pieceStart, within);
            // The new start is dropped if it would leave 0.05 s or less of the piece; the point
            // then stays where the edit put it.
            if (c && *c < *out - 0.05) piece["in"] = toMillisecond(*c);
        }
        in = number(piece, "in");

        // The end: a join with the next piece moves both sides together.
        json* next = k + 1 < pieces.size() && sameClip(piece, pieces[k + 1]) ? &pieces[k + 1] : nullptr;
        auto nextIn = next ? number(*next, "in") : std::nullopt;
        if (next && nextIn && near(*nextIn, *out)) {
            // A join stays only if both its sides existed before the edit. If either side is new,
            // the whole join may move.
            if (!(unchanged(piece, "out", *out) && unchanged(piece, "in", *out))) {
                auto c = timing.safeCut(*out, ClipSpeech::Edge::pieceJoin, within);
                auto nextOut = number(*next, "out");
                // Both pieces must keep more than 0.05 s. `in` was read again after the start
                // moved, so this measures the piece as it now is.
                if (c && *in + 0.05 < *c && (!nextOut || *c < *nextOut - 0.05)) {
                    piece["out"] = toMillisecond(*c);
                    (*next)["in"] = toMillisecond(*c);
                }
            }
        } else if (!unchanged(piece, "out", *out)) {
            auto c = timing.safeCut(*out, ClipSpeech::Edge::pieceEnd, within);
            if (c && *in + 0.05 < *c) piece["out"] = toMillisecond(*c);
        }
    }
    return pieces;
}

}  // namespace kestrune
