/*
 * Checks where a clip's speech lets it be cut, using times in seconds and levels in the envelope.
 * Small builders turn bare numbers into a ClipSpeech, and each test walks a table of cases,
 * tagging failures through SCOPED_TRACE. The expected numbers build on one another: a word is
 * given a chunk, the chunk bounds where the word sounds and how close a cut may come, and those
 * margins form the cut windows. The last tests pick a cut from the window ends and then move the
 * in and out of JSON pieces onto such cuts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Kestrune/analysis/ClipSpeech.h"

using namespace kestrune;
using json = nlohmann::json;

namespace {

// Every word has the same text, since the cases depend on the times alone.
Word word(double a, double b) {
    return Word{"w", a, b, std::nullopt};
}
SpeechChunk chunk(double a, double b) {
    return SpeechChunk{a, b, std::nullopt};
}

/// A clip's timing with the builders' chunk assignment.
ClipSpeech speech(std::vector<Word> words, std::vector<SpeechChunk> chunks, double duration = 3,
                  std::vector<Dip> dips = {}, float threshold = -40, std::optional<Envelope> envelope = {}) {
    // The fields are filled one by one, so a case names only what it needs; the defaults give 3 s,
    // no dips, a threshold of -40 and no envelope.
    ClipSpeech s;
    s.id = "c1";
    s.duration = duration;
    // Must run before the moves below, because it reads both lists and a moved-from vector no
    // longer holds them.
    s.chunkOf = ClipSpeech::chunkIndices(words, chunks);
    s.words = std::move(words);
    s.chunks = std::move(chunks);
    s.dips = std::move(dips);
    s.threshold = threshold;
    s.envelope = std::move(envelope);
    return s;
}

/// Two words in two chunks of a 3-second clip: "w0" 0.6-1.1 in 0.5-1.2, "w1" 1.9-2.3 in 1.8-2.4. Its cut
/// windows: before (0, 0.46), between (1.26, 1.76), after (2.46, 3).
ClipSpeech twoChunks() {
    // The windows follow from margins of 0.04 s before a chunk and 0.06 s after one: 0.5 - 0.04 =
    // 0.46, 1.2 + 0.06 = 1.26, 1.8 - 0.04 = 1.76 and 2.4 + 0.06 = 2.46. The outer two reach to the
    // clip's ends, 0 and 3.
    return speech({word(0.6, 1.1), word(1.9, 2.3)}, {chunk(0.5, 1.2), chunk(1.8, 2.4)});
}

/// Levels every 0.1 s, all at `level` but the given ones.
Envelope levels(std::size_t count, float level, std::map<std::size_t, float> except = {}) {
    // Level i stands for the time i * 0.1 s, so 30 levels cover a clip of 3 s and index 22 is 2.2
    // s.
    Envelope e;
    e.hop = 0.1;
    e.db.assign(count, level);
    // The index is not checked, so each key in `except` must be below `count`.
    for (auto [i, db] : except) e.db[i] = db;
    return e;
}

// Times come out of sums such as 1.2 + 0.06 and are compared with a tolerance; `quiet` must match
// exactly.
void expectWindow(const ClipSpeech::CutWindow& got, const ClipSpeech::CutWindow& want) {
    EXPECT_NEAR(got.lo, want.lo, 1e-9);
    EXPECT_NEAR(got.hi, want.hi, 1e-9);
    EXPECT_EQ(got.quiet, want.quiet);
}

}  // namespace

TEST(ClipSpeech, EachWordBelongsToTheChunkAroundOrNearestItsMiddle) {
    // Widened by 0.05 s these chunks cover 0.45-1.25 and 1.75-2.45, so only a middle outside both
    // is settled by distance. A middle of 1.6 is 0.4 from the first and 0.2 from the second.
    const std::vector<SpeechChunk> chunks = {chunk(0.5, 1.2), chunk(1.8, 2.4)};
    struct Case {
        Word w;
        int chunk;
    };
    const Case cases[] = {
        {word(0.9, 1.1), 0},    // inside
        {word(1.2, 1.28), 0},   // middle 1.24: inside the first chunk widened by 0.05
        {word(1.4, 1.6), 0},    // middle 1.5, as near to both: the first
        {word(1.5, 1.7), 1},    // middle 1.6: nearer the second
        {word(1.74, 1.78), 1},  // middle 1.76: inside the second widened
        {word(2.9, 3.1), 1},    // after every chunk
        {word(0.0, 0.1), 0},    // before every chunk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w.a);
        EXPECT_EQ(ClipSpeech::chunkIndices({c.w}, chunks), std::vector<int>{c.chunk});
    }
    // Without chunks each word still gets an entry, -1, so the result stays as long as the word
    // list.
    EXPECT_EQ(ClipSpeech::chunkIndices({word(1, 2), word(3, 4)}, {}), (std::vector<int>{-1, -1}));
}

// A word's span is its own times held inside its chunk, but at least 0.02 s long where the chunk
// has room. A word at 2.05-2.10 past a chunk ending at 2.00 therefore sounds at 1.98-2.00, and a
// chunk of only 0.01 s is taken whole.
TEST(ClipSpeech, AWordSoundsWhereItsChunkAllows) {
    struct Case {
        const char* name;
        Word w;
        std::optional<SpeechChunk> in;  // none: the word has no chunk
        double start;
        double end;
    };
    const Case cases[] = {
        {"starts before its chunk", word(1.00, 1.30), chunk(1.10, 2.00), 1.10, 1.30},
        {"lies past its chunk", word(2.05, 2.10), chunk(1.10, 2.00), 1.98, 2.00},
        {"lies before its chunk", word(1.00, 1.05), chunk(1.10, 2.00), 1.10, 1.12},
        {"inside its chunk", word(1.20, 1.50), chunk(1.10, 2.00), 1.20, 1.50},
        {"chunk shorter than the span", word(0.90, 1.20), chunk(1.00, 1.01), 1.00, 1.01},
        {"no chunk", word(0.30, 0.60), std::nullopt, 0.30, 0.60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty chunk list gives the word the index -1, which is how the case without a chunk
        // reaches wordSpan.
        ClipSpeech s = speech({c.w}, c.in ? std::vector{*c.in} : std::vector<SpeechChunk>{});
        const ClipSpeech::Span span = s.wordSpan(0);
        EXPECT_NEAR(span.start, c.start, 1e-9);
        EXPECT_NEAR(span.end, c.end, 1e-9);
    }
}

// latestCut stays 0.04 s ahead of the chunk and earliestCut 0.06 s behind it, or of the word
// itself when it has no chunk. Both are held inside the clip and out of the neighbouring chunks:
// 1.23 - 0.04 = 1.19 becomes 1.2, where the previous chunk ends, and 1.7 + 0.06 = 1.76 becomes
// 1.72, where the next one starts.
TEST(ClipSpeech, CutsBeforeAndAfterAWordKeepTheirMarginsInsideTheGaps) {
    struct Case {
        const char* name;
        ClipSpeech s;
        int word;
        // The last time a cut may fall before the word.
        double latest;
        // The first time a cut may fall after the word.
        double earliest;
    };
    const Case cases[] = {
        {"no chunk", speech({word(0.5, 1.0)}, {}, 5), 0, 0.46, 1.06},
        {"no chunk at the clip's ends", speech({word(0.02, 1.0)}, {}, 1.03), 0, 0.0, 1.03},
        {"chunk margins", speech({word(0.6, 1.1)}, {chunk(0.5, 1.2)}), 0, 0.46, 1.26},
        {"chunk at the clip's ends", speech({word(0.6, 1.1)}, {chunk(0.02, 1.2)}, 1.23), 0, 0.0, 1.23},
        {"neighbours close by",
         speech({word(0.6, 1.1), word(1.4, 1.6), word(1.9, 2.0)},
                {chunk(0.5, 1.2), chunk(1.23, 1.7), chunk(1.72, 2.1)}),
         1, 1.2, 1.72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.s.latestCut(c.word), c.latest, 1e-9);
        EXPECT_NEAR(c.s.earliestCut(c.word), c.earliest, 1e-9);
    }
}

// Words in different chunks get the stretch between the chunks, always quiet. Words sharing a
// chunk get a single point instead, with lo equal to hi: first the lowest dip, then the quietest
// envelope level, then halfway between the two spans, which for 0.9 and 1.1 is 1.0. Words without
// a chunk also end up halfway.
TEST(ClipSpeech, CutWindowsBetweenWords) {
    // Two words in one chunk: spans 0.6-0.9 and 1.1-1.4, midpoints 0.75 and 1.25.
    auto oneChunk = [](std::vector<Dip> dips, float threshold = -40, std::optional<Envelope> envelope = {}) {
        // Both words lie in the one chunk, so there is no gap between chunks to use and the dips,
        // threshold and envelope decide.
        return speech({word(0.6, 0.9), word(1.1, 1.4)}, {chunk(0.5, 2.0)}, 3, std::move(dips), threshold,
                      std::move(envelope));
    };
    // Levels 8..12 (0.8 to 1.2 s) between the midpoints; the lowest, -40, first at 0.9 s.
    const Envelope dipping =
        levels(30, -10, {{8, -20}, {9, -40}, {10, -25}, {11, -40}, {12, -20}, {7, -60}, {13, -60}});
    struct Case {
        const char* name;
        ClipSpeech s;
        // Index of the word the window follows; -1 asks for the window before the first word, and
        // an index past the end counts as the last word.
        int after;
        ClipSpeech::CutWindow window;
    };
    // A window can come out reversed and callers must expect it: with chunks ending at 1.2 and
    // starting at 1.25, lo is 1.26 held back to 1.25 while hi is 1.25 - 0.04 = 1.21. With
    // `dipping` the point stays at 0.9 whatever the threshold; only `quiet` changes, true for a
    // level of -40 against -35 or -40 and false against -45.
    const Case cases[] = {
        {"words in neighbouring chunks", twoChunks(), 0, {1.26, 1.76, true}},
        {"chunks 0.05 s apart: lo after hi",
         speech({word(0.6, 1.1), word(1.3, 1.9)}, {chunk(0.5, 1.2), chunk(1.25, 2.0)}),
         0,
         {1.25, 1.21, true}},
        {"a chunk between the words' chunks",
         speech({word(0.6, 0.9), word(2.1, 2.4)}, {chunk(0.5, 1.0), chunk(1.03, 1.5), chunk(2.0, 2.5)}),
         0,
         {1.03, 1.96, true}},
        {"before the first word", twoChunks(), -1, {0, 0.46, true}},
        {"after the last word", twoChunks(), 1, {2.46, 3, true}},
        {"past the last word", twoChunks(), 5, {2.46, 3, true}},
        {"one dip between", oneChunk({{1.0, -30}}), 0, {1.0, 1.0, true}},
        {"the lowest of several dips, the first of equals",
         oneChunk({{0.95, -30}, {1.0, -35}, {1.05, -35}}),
         0,
         {1.0, 1.0, true}},
        {"dips not strictly between the midpoints",
         oneChunk({{0.75, -50}, {0.7, -50}, {1.25, -50}}),
         0,
         {1.0, 1.0, false}},
        {"quietest level under the threshold", oneChunk({}, -35, dipping), 0, {0.9, 0.9, true}},
        {"quietest level at the threshold", oneChunk({}, -40, dipping), 0, {0.9, 0.9, true}},
        {"quietest level over the threshold", oneChunk({}, -45, dipping), 0, {0.9, 0.9, false}},
        {"nothing between: halfway, not quiet", oneChunk({}), 0, {1.0, 1.0, false}},
        {"a word without chunk", speech({word(0.6, 0.9), word(1.1, 1.4)}, {}), 0, {1.0, 1.0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectWindow(c.s.cutWindow(c.after), c.window);
    }
}

// Only levels whose own time lies in the range count. From 0.31 to 0.85 the indices are 4 to 8, so
// the low at 0.3 drops out and the one at 0.5 wins. The ends are held to the list, and a range
// that is empty or reversed gives nothing, even 0.5 to 0.5 where a level sits.
TEST(ClipSpeech, QuietestPointOfTheEnvelope) {
    const Envelope e = levels(10, -10, {{3, -30}, {5, -30}, {9, -50}});
    // Only the envelope matters here; the loop swaps it for each case and keeps the rest.
    ClipSpeech s = speech({word(0.1, 0.2)}, {}, 1, {}, -40, e);
    struct Case {
        const char* name;
        std::optional<Envelope> envelope;
        double from;
        double to;
        std::optional<ClipSpeech::QuietPoint> point;
    };
    Envelope flat = levels(10, -10);
    Envelope noHop = e;
    // With a hop of 0 a time cannot be turned into an index, so the answer has to be no point.
    noHop.hop = 0;
    const Case cases[] = {
        {"first of equal lows", e, 0.25, 0.85, ClipSpeech::QuietPoint{0.3, -30}},
        {"times between levels round inward", e, 0.31, 0.85, ClipSpeech::QuietPoint{0.5, -30}},
        {"range past the list's ends", e, -5, 50, ClipSpeech::QuietPoint{0.9, -50}},
        {"flat", flat, 0.25, 0.85, ClipSpeech::QuietPoint{0.3, -10}},
        {"no level time between", e, 0.31, 0.39, std::nullopt},
        {"empty stretch", e, 0.5, 0.5, std::nullopt},
        {"reversed", e, 0.8, 0.2, std::nullopt},
        {"no envelope", std::nullopt, 0.2, 0.8, std::nullopt},
        {"no hop", noHop, 0.2, 0.8, std::nullopt},
        {"no levels", Envelope{0.01, {}}, 0.2, 0.8, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.envelope = c.envelope;
        auto got = s.quietestPoint(c.from, c.to);
        // A mismatch ends the test here, before either optional is dereferenced below.
        ASSERT_EQ(got.has_value(), c.point.has_value());
        if (!got) continue;
        EXPECT_NEAR(got->t, c.point->t, 1e-9);
        EXPECT_EQ(got->db, c.point->db);
    }
}

TEST(ClipSpeech, NearestWordByTheMiddleOfWhereItSounds) {
    // Middles 0.5 and 1.5.
    const ClipSpeech s = speech({word(0.25, 0.75), word(1.25, 1.75)}, {});
    struct Case {
        double t;
        int word;
    };
    // At 1.0 both middles are 0.5 away and the earlier word wins; 1.01 already belongs to the
    // second.
    for (const Case c : {Case{0, 0}, Case{0.5, 0}, Case{1.0, 0}, Case{1.01, 1}, Case{1.5, 1}, Case{9, 1}}) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(s.nearestWord(c.t), c.word);
    }
    // Where the word sounds counts, not its own times: 0.2-0.4 sounds at 0.50-0.52 inside its chunk, so
    // 0.72 is nearer to it (0.21) than to the word at 0.9-1.0 (0.23), which its own middle 0.3 would not be.
    const ClipSpeech clamped = speech({word(0.2, 0.4), word(0.9, 1.0)}, {chunk(0.5, 0.55), chunk(0.9, 1.0)});
    EXPECT_EQ(clamped.nearestWord(0.72), 0);
    EXPECT_EQ(speech({word(1, 2)}, {}).nearestWord(100), 0);
    // No words is the one case here without an answer; a time far from a lone word, as above,
    // still finds it.
    EXPECT_EQ(speech({}, {}).nearestWord(1), std::nullopt);
}

// A time is in running speech when it lies inside a chunk, away from the chunk's edges, the clip's
// ends and any dip, and no level near it is at or under the threshold. The cases step just inside
// and just outside each of these limits.
TEST(ClipSpeech, RunningSpeech) {
    // A clip of 3 s with one chunk over all of it and a dip at 1.5 s; levels at -10 but a -50 at 2.2 s.
    const ClipSpeech s =
        speech({word(0.1, 2.9)}, {chunk(0, 3)}, 3, {{1.5, -30}}, -40, levels(30, -10, {{22, -50}}));
    struct Case {
        double t;
        bool speech;
    };
    const Case cases[] = {
        {0.04, false},  {0.06, true},  // the clip's start
        {2.96, false},  {2.94, true},  // its end
        {1.465, false}, {1.53, false},
        {1.45, true},   {1.55, true},  // the dip
        {2.0, false},   {1.9, true},
        {2.4, false},   {2.5, true},  // the quiet level, two levels on either side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(s.isInSpeech(c.t), c.speech);
    }

    // Away from the chunk's edges by 0.03 s; a level at the threshold is not above it.
    const ClipSpeech edges = speech({word(0.6, 0.9)}, {chunk(0.5, 1.0)}, 3, {}, -10, Envelope{0.1, {}});
    EXPECT_FALSE(edges.isInSpeech(0.52));
    EXPECT_TRUE(edges.isInSpeech(0.54));
    EXPECT_FALSE(edges.isInSpeech(0.98));
    EXPECT_FALSE(edges.isInSpeech(1.5));
    ClipSpeech atThreshold = edges;
    atThreshold.envelope = levels(30, -10);
    EXPECT_FALSE(atThreshold.isInSpeech(0.7));
    // With the threshold half a unit lower the same levels of -10 are above it, so the same time
    // becomes running speech.
    atThreshold.threshold = -10.5f;
    EXPECT_TRUE(atThreshold.isInSpeech(0.7));
}

TEST(ClipSpeech, ACutClipsAWordInsideItOrInRunningSpeech) {
    const ClipSpeech s = twoChunks();
    struct Case {
        double t;
        bool clips;
    };
    const Case cases[] = {
        {0.65, true},   // inside "w0" by more than 0.04 s
        {0.62, true},   // in the word's margin but in running speech
        {0.52, false},  // before the word, at the chunk's edge
        {1.15, true},   // after the word, still in running speech
        {1.5, false},   // between the chunks
        {2.1, true},    // inside "w1"
        {2.38, false},  // the chunk's edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(s.clipsWord(c.t), c.clips);
    }
    // Raw word times count even outside every chunk.
    const ClipSpeech outside = speech({word(2.5, 2.8)}, {chunk(0.5, 1.0)});
    // Held to its chunk this word would sound at 0.98-1.00, far from 2.6; the cut still counts as
    // clipping it.
    EXPECT_TRUE(outside.clipsWord(2.6));
}

TEST(ClipSpeech, SafeCutsLandOnTheNearestQuietEdge) {
    using Edge = ClipSpeech::Edge;
    const ClipSpeech two = twoChunks();
    // "w0" runs past its chunk: the window after it starts inside the word.
    const ClipSpeech overhanging =
        speech({word(0.6, 1.4), word(1.9, 2.3)}, {chunk(0.5, 1.2), chunk(1.8, 2.4)});
    // Two words in one chunk, nothing quiet between them.
    const ClipSpeech loud = speech({word(0.6, 0.9), word(1.1, 1.4)}, {chunk(0.5, 2.0)});
    struct Case {
        const char* name;
        // A reference to one of the clips above, which outlive the table.
        const ClipSpeech& s;
        double t;
        Edge edge;
        double within;
        std::optional<double> cut;
    };
    const Case cases[] = {
        {"clips no word: never moved", two, 1.5, Edge::pieceJoin, 100, std::nullopt},
        {"start: a window's hi", two, 1.16, Edge::pieceStart, 0.61, 1.76},
        {"start: nearest hi wins", two, 1.0, Edge::pieceStart, 0.6, 0.46},
        {"start: too far", two, 1.0, Edge::pieceStart, 0.5, std::nullopt},
        {"end: a window's lo", two, 1.0, Edge::pieceEnd, 0.3, 1.26},
        {"end: the clip's start is a lo too", two, 0.55, Edge::pieceEnd, 0.6, 0.0},
        {"join: either end", two, 2.0, Edge::pieceJoin, 1, 1.76},
        {"after the speech: nothing to move", two, 2.9, Edge::pieceJoin, 0.5, std::nullopt},
        {"join: the nearer of two", two, 2.26, Edge::pieceJoin, 0.8, 2.46},
        {"a cut inside a word is refused", overhanging, 1.0, Edge::pieceEnd, 0.5, std::nullopt},
        {"a window that is not quiet is skipped", loud, 0.8, Edge::pieceJoin, 0.3, std::nullopt},
        {"then the next quiet one", loud, 0.8, Edge::pieceJoin, 0.4, 0.46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = c.s.safeCut(c.t, c.edge, c.within);
        ASSERT_EQ(got.has_value(), c.cut.has_value()) << (got ? *got : -1);
        if (got) {
            EXPECT_NEAR(*got, *c.cut, 1e-9);
        }
    }
}

// An in moves as a piece start and an out as a piece end, unless the edit kept that point from a
// piece of the same clip. Where one piece's out equals the next one's in on the same clip, the two
// move together as a join or not at all. Pieces the snapping cannot read come back unchanged.
TEST(ClipSpeech, SnappingMovesEditedPointsOutOfWords) {
    const std::map<std::string, ClipSpeech> timing = {{"c1", twoChunks()}};
    // Takes json values rather than text and numbers, so a case can put the wrong type under a
    // key. The label is there to show that other keys survive.
    auto piece = [](json clip, json in, json out) {
        return json{{"clip", clip}, {"in", in}, {"out", out}, {"label", "x"}};
    };
    struct Case {
        const char* name;
        std::vector<json> pieces;
        // The pieces as they were ahead of the edit; a point found here under the same key and
        // clip stays. The match is not exact: 1.9504 still counts as 1.95.
        std::vector<json> before;
        std::vector<json> snapped;
        double within = 0.3;
    };
    // Moving also needs room for the piece: from 1.16 the start would go to 1.76, which leaves
    // 0.04 s before an out at 1.8, so it stays. With the out at 1.9 it moves, and the out, itself
    // in running speech, goes on to 2.46.
    const Case cases[] = {
        {"both ends move out of the word", {piece("c1", 1.95, 2.2)}, {}, {piece("c1", 1.76, 2.46)}},
        {"an in the edit kept stays",
         {piece("c1", 1.95, 2.2)},
         {piece("c1", 1.9504, 2.9)},
         {piece("c1", 1.95, 2.46)}},
        {"an out the edit kept stays",
         {piece("c1", 1.95, 2.2)},
         {piece("c1", 0.1, 2.2)},
         {piece("c1", 1.76, 2.2)}},
        {"kept means under the same key",
         {piece("c1", 1.95, 2.2)},
         {piece("c1", 0.1, 1.95)},
         {piece("c1", 1.76, 2.46)}},
        {"kept means of the same clip",
         {piece("c1", 1.95, 2.2)},
         {piece("c2", 1.95, 2.2)},
         {piece("c1", 1.76, 2.46)}},
        {"a start too close to the out stays", {piece("c1", 1.16, 1.8)}, {}, {piece("c1", 1.16, 1.8)}, 0.61},
        {"a start with room moves", {piece("c1", 1.16, 1.9)}, {}, {piece("c1", 1.76, 2.46)}, 0.61},
        {"a join moves as one point",
         {piece("c1", 0.2, 2.0), piece("c1", 2.0, 2.9)},
         {},
         {piece("c1", 0.2, 1.76), piece("c1", 1.76, 2.9)}},
        {"a join kept on both sides stays",
         {piece("c1", 0.2, 2.0), piece("c1", 2.0, 2.9)},
         {piece("c1", 0.1, 2.0), piece("c1", 2.0, 2.5)},
         {piece("c1", 0.2, 2.0), piece("c1", 2.0, 2.9)}},
        {"a join kept on one side moves",
         {piece("c1", 0.2, 2.0), piece("c1", 2.0, 2.9)},
         {piece("c1", 0.1, 2.0)},
         {piece("c1", 0.2, 1.76), piece("c1", 1.76, 2.9)}},
        {"a join needs room in the next piece",
         {piece("c1", 0.2, 2.0), piece("c1", 2.0, 1.8)},
         {},
         {piece("c1", 0.2, 2.0), piece("c1", 2.0, 1.8)}},
        {"a join that cannot move stays whole: the next piece does not move its start alone",
         {piece("c1", 1.75, 2.0), piece("c1", 2.0, 2.9)},
         {},
         {piece("c1", 1.75, 2.0), piece("c1", 2.0, 2.9)}},
        {"pieces of two clips meet: no join",
         {piece("c2", 0.2, 1.95), piece("c1", 1.95, 2.9)},
         {},
         {piece("c2", 0.2, 1.95), piece("c1", 1.76, 2.9)}},
        {"skipped: clip not text", {piece(7, 1.95, 2.2)}, {}, {piece(7, 1.95, 2.2)}},
        {"skipped: no timing for the clip", {piece("c9", 1.95, 2.2)}, {}, {piece("c9", 1.95, 2.2)}},
        {"skipped: in not a number", {piece("c1", "1.95", 2.2)}, {}, {piece("c1", "1.95", 2.2)}},
        {"skipped: in not below out", {piece("c1", 2.2, 1.95)}, {}, {piece("c1", 2.2, 1.95)}},
        {"skipped: not an object", {json::array({1, 2})}, {}, {json::array({1, 2})}},
        {"whole numbers are numbers", {piece("c1", 0, 2)}, {}, {piece("c1", 0, 2.46)}, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing as JSON covers the whole list, other keys included, and has no tolerance: a
        // moved time must equal the literal exactly. Whole and fractional numbers of equal value
        // compare equal.
        EXPECT_EQ(json(snapPiecesToSpeech(c.pieces, c.before, timing, c.within)), json(c.snapped));
    }
}
