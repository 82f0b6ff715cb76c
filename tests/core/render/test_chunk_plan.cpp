// The records are built with designated initializers that leave their optional members out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "KestruneCore/render/ChunkPlan.h"
#include "KestruneCore/media/RenderError.h"

using kestrune::EditDocument;
using kestrune::RenderError;
using kestrune::ChunkedRender::Chunk;
namespace ChunkedRender = kestrune::ChunkedRender;

namespace {

EditDocument pieces(std::vector<double> lengths, std::int64_t fps = 30) {
    EditDocument doc;
    doc.format.fps = fps;
    for (double l : lengths) doc.pieces.push_back({.clip = "a", .in = 1, .out = 1 + l});
    return doc;
}

}  // namespace

TEST(ChunkPlan, CutsAtPieceBRollAndFreezeEdges) {
    struct Case {
        const char* what;
        EditDocument doc;
        std::vector<Chunk> chunks;
    };
    EditDocument broll = pieces({4.0});
    broll.broll.push_back({.clip = "b", .from = 1.0, .to = 2.0});
    EditDocument pastEnd = pieces({4.0});
    pastEnd.freezes.push_back({.from = 3.5, .to = 9.0});
    pastEnd.broll.push_back({.clip = "b", .from = -1.0, .to = 0.5});
    EditDocument texts = pieces({4.0});
    texts.texts.push_back({.lines = {"x"}, .from = 1.0, .to = 2.0});
    texts.moves.push_back({.from = 0.5, .to = 1.5});
    EditDocument rounding = pieces({1.0});
    rounding.freezes.push_back({.from = 0.49 / 30, .to = 0.51 / 30});  // frames 0 and 1 after rounding
    EditDocument lengthOnly;
    lengthOnly.length = 2.0;

    const Case cases[] = {
        {"one piece", pieces({200.0 / 30}), {{0, 90}, {90, 180}, {180, 200}}},
        {"b-roll", broll, {{0, 30}, {30, 60}, {60, 120}}},
        {"pieces", pieces({1.0, 4.0}), {{0, 30}, {30, 120}, {120, 150}}},
        {"out of range", pastEnd, {{0, 15}, {15, 105}, {105, 120}}},
        {"no cuts from texts or moves", texts, {{0, 90}, {90, 120}}},
        {"rounded edges", rounding, {{0, 1}, {1, 30}}},
        {"length without pieces", lengthOnly, {{0, 60}}},
        {"empty", EditDocument{}, {}},
        {"negative length", pieces({-2.0}), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChunkedRender::plan(c.doc), c.chunks) << c.what;
}

TEST(ChunkPlan, LaterChunksMoveWithTheirPieces) {
    // Lengthening the first piece shifts the second piece's chunks without changing their sizes.
    const auto before = ChunkedRender::plan(pieces({1.0, 4.0}));
    const auto after = ChunkedRender::plan(pieces({1.5, 4.0}));
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1], (Chunk{45, 135}));
    EXPECT_EQ(after[2].frames(), before[2].frames());
}

TEST(ChunkPlan, LengthThatIsNotAFrameCountIsRefused) {
    EditDocument doc;
    doc.length = std::numeric_limits<double>::max();
    EXPECT_THROW(ChunkedRender::plan(doc), RenderError);
    doc.length = std::numeric_limits<double>::infinity();
    EXPECT_THROW(ChunkedRender::plan(doc), RenderError);
}

TEST(ChunkPlan, LanesBalanceFrames) {
    const std::vector<Chunk> plan = {{0, 90}, {90, 180}, {180, 270}, {270, 300}, {300, 310}};
    struct Case {
        std::vector<std::size_t> toRender;
        std::int64_t workers;
        std::int64_t cores;
        std::vector<std::vector<std::size_t>> lanes;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 2, 8, {{0, 1}, {2, 3}}},
        {{0, 1, 2, 3}, 2, 1, {{0, 1}, {2, 3}}},  // the cores do not limit long runs
        {{0, 1, 2, 3}, 1, 8, {{0, 1, 2, 3}}},
        {{0, 1, 2, 3}, 0, 8, {{0, 1, 2, 3}}},
        {{0, 1, 2, 3}, -3, 8, {{0, 1, 2, 3}}},
        {{0, 1, 2, 3, 4}, 3, 8, {{0, 1}, {2}, {3, 4}}},  // F = 310: new lanes at 103 and 206 frames
        {{3}, 4, 16, {{3}}},                              // never more lanes than chunks
        {{1, 4}, 2, 2, {{1}, {4}}},
        {{}, 2, 8, {{}}},                                 // nothing to render: one empty lane
        // Among other chunks, fewer than four neighbours stay together; a run of four or more splits as
        // frames say.
        {{0, 1, 3, 4}, 2, 8, {{0, 1}, {3, 4}}},
        {{0, 2, 3}, 2, 8, {{0, 2, 3}}},
        {{0, 1, 2, 4}, 3, 16, {{0, 1, 2}, {4}}},
        {{1, 2, 3, 4}, 2, 8, {{1, 2}, {3, 4}}},
        // A short run that is all there is to render splits over the lanes the cores allow, four a lane.
        {{1, 2}, 2, 8, {{1}, {2}}},
        {{1, 2}, 2, 7, {{1, 2}}},
        {{1, 2}, 2, 2, {{1, 2}}},
        {{0, 1, 2}, 3, 12, {{0}, {1}, {2}}},
        {{0, 1, 2}, 2, 64, {{0, 1}, {2}}},  // F = 270: the second lane opens at 135 frames
        {{0, 1, 2}, 3, 8, {{0, 1}, {2}}},   // two lanes for the cores: the same
        {{0, 1, 2}, 3, 0, {{0, 1, 2}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChunkedRender::lanes(plan, c.toRender, c.workers, c.cores), c.lanes) << c.workers << " " << c.cores;
}

TEST(ChunkPlan, FramesBeforeCountFromTheKeyFrameAtOrBeforeThePicture) {
    const ChunkedRender::KeyFrames keys = {{"a", {0.0, 2.0, 4.0}}, {"late", {1.0}}, {"none", {}}};
    struct Case {
        const char* clip;
        double time;
        std::optional<double> frames;
    };
    const Case cases[] = {
        {"a", 3.0, 30.0},
        {"a", 2.0, 0.0},
        {"a", 1.99, 0.0},   // the picture it gives lies within 1/60 s after: the key frame itself
        {"a", 1.98, 59.4},  // beyond: the key frame before
        {"a", 9.0, 150.0},
        {"late", 0.5, std::nullopt},  // before the first key frame
        {"none", 1.0, std::nullopt},
        {"other", 1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = ChunkedRender::framesBefore(keys, c.clip, c.time, 30);
        ASSERT_EQ(got.has_value(), c.frames.has_value()) << c.clip << " " << c.time;
        if (got) {
            EXPECT_NEAR(*got, *c.frames, 1e-9) << c.clip << " " << c.time;
        }
    }

    // A frame's lead-in adds up what its pictures read: the piece and a windowed card.
    EditDocument doc = pieces({10.0});
    doc.broll.push_back(
        {.clip = "a", .srcIn = 2.5, .from = 0.0, .to = 5.0, .box = EditDocument::Rect{0, 0, 100, 100}});
    const kestrune::TimelineLookups lookups(doc);
    EXPECT_NEAR(ChunkedRender::leadIn(lookups, keys, 60, 30).value_or(-1), 30.0 + 15.0,
                1e-9);  // piece at 3 s, card at 4.5 s
    EXPECT_NEAR(ChunkedRender::leadIn(lookups, keys, 150, 30).value_or(-1), 60.0,
                1e-9);  // the card has gone: the piece at 6 s
    doc.broll.back().clip = "other";
    EXPECT_EQ(ChunkedRender::leadIn(kestrune::TimelineLookups(doc), keys, 60, 30), std::nullopt)
        << "a card of unknown key frames";
}

TEST(ChunkPlan, CutsBetweenRunsMoveToKeyFramesOfTheMainPicture) {
    // One piece of clip "a" from 1 s: output frame f shows the clip at 1 + f / 30 s.
    const auto keyAt = [](std::vector<double> frames) {
        std::vector<double> times;
        for (double f : frames) times.push_back(1.0 + f / 30.0);
        return ChunkedRender::KeyFrames{{"a", times}};
    };
    EditDocument full = pieces({200.0 / 30});
    full.broll.push_back({.clip = "b", .srcIn = 0, .from = 0.0, .to = 100.0 / 30});  // shown full screen
    struct Case {
        const char* what;
        EditDocument doc;
        ChunkedRender::KeyFrames keys;
        std::vector<Chunk> chunks;
    };
    const Case cases[] = {
        {"no key frames known", pieces({150.0 / 30}), {}, {{0, 90}, {90, 150}}},
        {"later", pieces({150.0 / 30}), keyAt({0, 100}), {{0, 100}, {100, 150}}},
        {"earlier", pieces({150.0 / 30}), keyAt({0, 60}), {{0, 60}, {60, 150}}},
        {"as far as it reaches", pieces({150.0 / 30}), keyAt({45, 136}), {{0, 45}, {45, 150}}},
        {"too far", pieces({150.0 / 30}), keyAt({44, 136}), {{0, 90}, {90, 150}}},
        {"the nearer of two", pieces({150.0 / 30}), keyAt({78, 100}), {{0, 100}, {100, 150}}},
        {"the earlier at equal distance", pieces({150.0 / 30}), keyAt({80, 100}), {{0, 80}, {80, 150}}},
        {"each cut of a long stretch",
         pieces({300.0 / 30}),
         keyAt({95, 170, 280}),
         {{0, 95}, {95, 170}, {170, 280}, {280, 300}}},
        {"not at the stretch's end", pieces({100.0 / 30}), keyAt({100}), {{0, 90}, {90, 100}}},
        {"another clip's key frames",
         pieces({150.0 / 30}),
         {{"b", {1.0 + 100.0 / 30}}},
         {{0, 90}, {90, 150}}},
        // Frames 0..100 show the full-screen b-roll (clip b from 0 s): its key frames count there.
        {"a full-screen b-roll",
         full,
         {{"a", {1.0 + 80.0 / 30}}, {"b", {70.0 / 30}}},
         {{0, 70}, {70, 100}, {100, 190}, {190, 200}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChunkedRender::plan(c.doc, c.keys), c.chunks) << c.what;
}

TEST(ChunkPlan, LanesFollowTheDecodingBeforeTheirFirstChunk) {
    const std::vector<Chunk> plan = {{0, 90}, {90, 180}, {180, 270}, {270, 360}, {360, 450}};
    struct Case {
        const char* what;
        std::vector<std::size_t> toRender;
        std::int64_t workers;
        std::int64_t cores;
        std::vector<std::optional<double>> leadIns;
        std::vector<std::vector<std::size_t>> lanes;
    };
    const Case cases[] = {
        {"nothing known", {0, 1, 2, 3}, 2, 8, {}, {{0, 1}, {2, 3}}},
        {"no decoding anywhere", {0, 1, 2, 3}, 2, 8, {0, 0, 0, 0, 0}, {{0, 1}, {2, 3}}},
        // Starting at chunk 2 decodes 300 frames first (its lane costs 330 against 180), and so does starting
        // at chunk 1: the second lane starts at chunk 3 (270 against 90).
        {"away from far decoding", {0, 1, 2, 3}, 2, 8, {0, 300, 300, 0, 0}, {{0, 1, 2}, {3}}},
        // The first lane pays its own decoding (330 against 180): the second takes more frames (240, 270).
        {"the first lane decodes", {0, 1, 2, 3}, 2, 8, {300, 0, 0, 0, 0}, {{0}, {1, 2, 3}}},
        {"a little decoding does not move a lane", {0, 1, 2, 3}, 2, 8, {0, 0, 20, 0, 0}, {{0, 1}, {2, 3}}},
        // By frames 180, 330, 240; each lane's start moves in turn until none lowers the larger of its two.
        {"three lanes", {0, 1, 2, 3, 4}, 3, 12, {0, 0, 300, 0, 300}, {{0}, {1, 2}, {3, 4}}},
        // The rules of where lanes may open still hold: a short run stays whole among other chunks, and a
        // short run that is all there is takes only the lanes the cores allow.
        {"a short run among others", {0, 1, 3, 4}, 2, 8, {0, 0, 0, 0, 300}, {{0, 1}, {3, 4}}},
        {"two cores, decoding before the second chunk", {1, 2}, 2, 2, {0, 0, 300, 0, 0}, {{1, 2}}},
        // A lane that starts at a key frame reads nothing: it opens whatever the cores, and only there.
        {"two cores, a key frame at the second chunk", {1, 2}, 2, 2, {0, 0, 0, 0, 0}, {{1}, {2}}},
        {"two cores, a key frame at the third chunk", {0, 1, 2}, 2, 2, {0, 300, 0, 0, 0}, {{0, 1}, {2}}},
        {"two cores, a key frame early in the run", {0, 1, 2}, 2, 2, {0, 0, 300, 0, 0}, {{0}, {1, 2}}},
        {"four cores, more workers", {0, 1, 2}, 3, 4, {0, 0, 0, 0, 0}, {{0}, {1}, {2}}},
        {"eight cores: lanes for the cores", {0, 1, 2}, 2, 8, {0, 300, 0, 0, 0}, {{0, 1}, {2}}},
        {"two cores, nothing known of the second chunk", {1, 2}, 2, 2, {0, 0, std::nullopt, 0, 0}, {{1, 2}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChunkedRender::lanes(plan, c.toRender, c.workers, c.cores, c.leadIns), c.lanes) << c.what;
}
