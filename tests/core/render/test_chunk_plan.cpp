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
