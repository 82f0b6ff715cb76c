/*
 * Checks how PauseMapper turns window levels into a noise floor, a threshold, speech chunks and
 * dips. A test writes levels in decibels, the helpers turn them into the mean squares that Levels
 * takes, and the resulting chunks are reduced to time pairs for comparison. Timing rests on 10 ms
 * windows paired into 20 ms frames, so positions in the input convert directly into the expected
 * seconds. The dip search is tested both alone and as part of a whole map.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KestruneCore/analysis/PauseMapper.h"

using kestrune::Dip;
using kestrune::Levels;
using kestrune::PauseMap;
using kestrune::SpeechChunk;
namespace PauseMapper = kestrune::PauseMapper;

namespace {

constexpr double silent = -1000;  // digital silence: a mean square of 0

// The inverse of 10·log10 of the mean square: −20 dB gives 0.01. Silence returns an exact 0, where
// the formula would give a tiny positive value.
double meanSquareOf(double db) { return db <= silent ? 0.0 : std::pow(10.0, db / 10); }

// Levels from 10 ms window levels in decibels.
Levels windows(const std::vector<double>& db) {
    std::vector<double> ms;
    for (double d : db) ms.push_back(meanSquareOf(d));
    return Levels(ms);
}

// Levels from runs of 20 ms frames, each run either voiced (−20 dB) or digital silence.
Levels frames(const std::vector<std::pair<int, bool>>& runs) {
    std::vector<double> db;
    // A frame is two windows, so a count of 20 pushes 40 levels and covers 0.4 s.
    for (auto [count, voiced] : runs)
        for (int i = 0; i < 2 * count; ++i) db.push_back(voiced ? -20 : silent);
    return windows(db);
}

std::vector<std::pair<double, double>> spans(const PauseMap& map) {
    std::vector<std::pair<double, double>> out;
    for (const SpeechChunk& c : map.chunks) out.emplace_back(c.a, c.b);
    return out;
}

}  // namespace

TEST(PauseMapper, WithoutAFrameTheMapIsEmpty) {
    // One 10 ms window is half a frame, so it must give the same fixed defaults as no windows at
    // all.
    for (const Levels& levels : {Levels(), Levels(std::vector<double>{0.5})}) {
        const PauseMap map = PauseMapper::map(levels);
        EXPECT_EQ(map.floorDb, -120.0f);
        EXPECT_EQ(map.thresholdDb, -50.0f);
        EXPECT_EQ(map.minPause, 0.18);
        EXPECT_TRUE(map.chunks.empty());
        EXPECT_TRUE(map.dips.empty());
    }
}

TEST(PauseMapper, SilenceAndASteadyToneHoldNoSpeech) {
    const PauseMap silence = PauseMapper::map(frames({{100, false}}));
    EXPECT_EQ(silence.floorDb, -180.0f);
    // The floor plus 9 dB would be −171 dB here; the threshold stays at −50 dB instead of
    // following the floor down.
    EXPECT_EQ(silence.thresholdDb, -50.0f);
    EXPECT_TRUE(silence.chunks.empty());
    EXPECT_TRUE(silence.dips.empty());

    // However loud, a steady level is its own floor and the threshold lies 9 dB above it.
    const PauseMap tone = PauseMapper::map(windows(std::vector<double>(200, -3)));
    EXPECT_NEAR(tone.floorDb, -3.0f, 1e-4);
    EXPECT_NEAR(tone.thresholdDb, 6.0f, 1e-4);
    EXPECT_TRUE(tone.chunks.empty());
    EXPECT_EQ(tone.minPause, 0.18);
}

TEST(PauseMapper, TheFloorIsTheLevelAtOneTenthOfTheSortedFrames) {
    // 100 frames: 10 at −70 dB, 80 of room noise at −45 dB, 10 of speech at −30 dB. Index 10 of the
    // sorted levels is room noise, so the threshold is −36 dB and only the speech is voiced.
    std::vector<double> db;
    // Each pass inserts two equal windows, which make one frame. The quiet frames fill sorted
    // indexes 0 to 9, one short of the index that sets the floor.
    for (int i = 0; i < 10; ++i) db.insert(db.end(), {-70, -70});
    for (int i = 0; i < 40; ++i) db.insert(db.end(), {-45, -45});
    for (int i = 0; i < 10; ++i) db.insert(db.end(), {-30, -30});
    for (int i = 0; i < 40; ++i) db.insert(db.end(), {-45, -45});
    const PauseMap map = PauseMapper::map(windows(db));
    EXPECT_NEAR(map.floorDb, -45.0f, 1e-3);
    EXPECT_NEAR(map.thresholdDb, -36.0f, 1e-3);
    EXPECT_EQ(spans(map), (std::vector<std::pair<double, double>>{{1.0, 1.2}}));
}

TEST(PauseMapper, ShortGapsAreBridgedAndShortRunsDropped) {
    using Spans = std::vector<std::pair<double, double>>;
    struct Case {
        const char* name;
        std::vector<std::pair<int, bool>> runs;
        Spans chunks;
    };
    // A gap of 8 frames (0.16 s) is under the 0.18 s minimum pause and is bridged; 9 frames reach
    // it and split. Bridging has to come before dropping: two runs of 4 frames are each too short,
    // but with the 5 silent frames between them they span 13 frames, from 0.4 to 0.66 s.
    const Case cases[] = {
        {"8 silent frames are bridged", {{20, false}, {10, true}, {8, false}, {10, true}, {30, false}}, {{0.4, 0.96}}},
        {"9 silent frames split", {{20, false}, {10, true}, {9, false}, {10, true}, {30, false}},
         {{0.4, 0.6}, {0.78, 0.98}}},
        {"7 voiced frames are too short", {{20, false}, {7, true}, {30, false}}, {}},
        {"8 voiced frames make a chunk", {{20, false}, {8, true}, {30, false}}, {{0.4, 0.56}}},
        {"short runs bridged into one long enough", {{20, false}, {4, true}, {5, false}, {4, true}, {30, false}},
         {{0.4, 0.66}}},
        {"speech to the last frame ends at the grid's end", {{20, false}, {10, true}}, {{0.4, 0.6}}},
        {"a gap before the end that is never voiced again", {{20, false}, {10, true}, {3, false}}, {{0.4, 0.6}}},
        {"frames 3 to 20", {{3, false}, {17, true}, {30, false}}, {{0.06, 0.4}}},
    };
    for (const auto& c : cases) EXPECT_EQ(spans(PauseMapper::map(frames(c.runs))), c.chunks) << c.name;
}

TEST(PauseMapper, DipCandidatesNeedTheLowestLevelAndDeepSidesBothWays) {
    auto flat = [](std::size_t n) { return std::vector<float>(n, 0.0f); };
    struct Case {
        const char* name;
        std::vector<float> levels;
        // A dip holds its time, one level being 10 ms, and its level rounded to whole decibels
        // with halves away from zero.
        std::vector<Dip> dips;
    };
    std::vector<Case> cases;
    {
        auto x = flat(31);
        x[15] = -10;
        cases.push_back({"a single low level", x, {{0.15, -10}}});
    }
    {
        auto x = flat(31);
        x[15] = -8;
        cases.push_back({"exactly 8 dB is not enough", x, {}});
    }
    {
        auto x = flat(31);
        // Depth is compared before rounding: −8.01 passes although the reported level is −8.
        x[15] = -8.01f;
        cases.push_back({"just over 8 dB", x, {{0.15, -8}}});
    }
    {
        auto x = flat(31);
        x[14] = x[15] = x[16] = -10.5f;
        cases.push_back({"a flat bottom gives each of its levels", x, {{0.14, -11}, {0.15, -11}, {0.16, -11}}});
    }
    {
        auto x = flat(31);
        for (std::size_t i = 15; i < 31; ++i) x[i] = -20;
        cases.push_back({"a step down has no rise after it", x, {}});
    }
    {
        // Of the 20 levels, indexes 0 to 2 and 17 to 19 are barred, so 16 is the last that can be
        // a dip. It is set 0.4 dB below its neighbour 17 to be the lowest there.
        auto x = flat(20);
        x[2] = -20;
        x[17] = -20;
        x[16] = -20.4f;
        cases.push_back({"the first and last three levels are never dips", x, {{0.16, -20}}});
    }
    {
        auto x = flat(7);
        x[3] = -30;
        cases.push_back({"seven levels give none", x, {}});
    }
    for (const auto& c : cases) EXPECT_EQ(PauseMapper::dips(c.levels, 0), c.dips) << c.name;

    auto x = flat(31);
    x[15] = -10;
    EXPECT_EQ(PauseMapper::dips(x, 12.5), (std::vector<Dip>{{12.65, -10}}));
}

TEST(PauseMapper, KeepsOnlyTheDipsStrictlyInsideAChunk) {
    std::vector<double> db;
    auto add = [&](int count, double level) { db.insert(db.end(), std::size_t(count), level); };
    add(40, silent);  // 0.0 - 0.4
    add(20, -20);     // chunk from 0.4
    add(2, -40);      // a dip at 0.60 and 0.61, still voiced
    add(20, -20);
    add(1, -60);      // window 82 (0.82): the first unvoiced frame, where the chunk ends
    add(1, -55);
    // From −60 up to −51 is 9 dB, enough to make window 82 a candidate. Averaged with the −58 that
    // follows, the frame comes to about −53 dB, below the −50 dB threshold.
    add(1, -51);      // a rise after it that leaves its frame unvoiced
    add(1, -58);
    add(60, silent);
    const PauseMap map = PauseMapper::map(windows(db));
    ASSERT_EQ(map.chunks.size(), 1u);
    EXPECT_EQ(map.chunks[0].a, 0.4);
    EXPECT_EQ(map.chunks[0].b, 0.82);
    EXPECT_FALSE(map.chunks[0].text.has_value());

    // The candidate at the chunk's end and those inside the silence after it are dropped.
    const auto candidates = PauseMapper::dips(windows(db).db(1), 0);
    // The search does find the candidate at 0.82, so its absence from the map comes from the
    // chunk's end being excluded.
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), Dip{0.82, -60}), candidates.end());
    EXPECT_EQ(map.dips, (std::vector<Dip>{{0.6, -40}, {0.61, -40}}));
}

TEST(PauseMapper, MapsSpokenStretchesOfRealSamples) {
    // Two bursts of a tone in 2 s of 16 kHz silence.
    kestrune::MonoAudio audio{16000, std::vector<float>(32000, 0.0f)};
    for (auto [from, to] : {std::pair{0.3, 0.8}, std::pair{1.2, 1.5}})
        for (std::size_t i = std::size_t(from * 16000); i < std::size_t(to * 16000); ++i)
            audio.samples[i] = float(0.3 * std::sin(2 * M_PI * 200 * double(i) / 16000));
    const PauseMap map = PauseMapper::map(Levels(audio));
    EXPECT_EQ(map.floorDb, -180.0f);
    EXPECT_EQ(map.thresholdDb, -50.0f);
    EXPECT_EQ(spans(map), (std::vector<std::pair<double, double>>{{0.3, 0.8}, {1.2, 1.5}}));
    EXPECT_TRUE(map.dips.empty());
}
