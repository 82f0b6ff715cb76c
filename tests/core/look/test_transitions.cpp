#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KestruneCore/look/Transition.h"
#include "KestruneCore/look/TransitionFilters.h"
#include "KestruneCore/look/TransitionTiming.h"
#include "tests/core/look/TransitionTesting.h"

namespace kestrune {
namespace {

using testing::at;
using testing::canvas;
using testing::drawn;
using testing::entry;
using testing::incoming;
using testing::isIn;
using testing::isOut;
using testing::outgoing;
using testing::Pixels;
using testing::scale;
using testing::solid;

// ---------------------------------------------------------------------------------------------------------
// Timing.

TEST(TransitionTiming, DurationsAndWindows) {
    EXPECT_DOUBLE_EQ(TransitionTiming::durationOf(entry("fade", 4, std::nullopt)), 0.3);
    EXPECT_DOUBLE_EQ(TransitionTiming::durationOf(entry("fade", 4, 0.01)), 0.04);
    EXPECT_DOUBLE_EQ(TransitionTiming::durationOf(entry("fade", 4, -3)), 0.04);

    const TransitionTiming fade = TransitionTiming::of(entry("fade", 4, 0.02));
    EXPECT_TRUE(fade.cut);
    EXPECT_DOUBLE_EQ(fade.start, 4);
    EXPECT_DOUBLE_EQ(fade.end, 4.04);
    const TransitionTiming flash = TransitionTiming::of(entry("flash", 4, std::nullopt));
    EXPECT_FALSE(flash.cut);
    EXPECT_DOUBLE_EQ(flash.start, 3.85);
    EXPECT_DOUBLE_EQ(flash.end, 4.15);
    // Shader kinds start at the cut; "leak" and kinds nobody knows are centred on it.
    EXPECT_TRUE(TransitionTiming::of(entry("light-leak")).cut);
    EXPECT_FALSE(TransitionTiming::of(entry("leak")).cut);
    EXPECT_FALSE(TransitionTiming::of(entry("no-such-kind")).cut);
}

TEST(TransitionTiming, ProgressMixAndBefore) {
    const auto cut = entry("wipe", 2, 1);
    EXPECT_DOUBLE_EQ(TransitionTiming::at(cut, 2)->progress, 0);
    EXPECT_DOUBLE_EQ(TransitionTiming::at(cut, 2.25)->progress, 0.25);
    EXPECT_DOUBLE_EQ(TransitionTiming::at(cut, 2.25)->mix, 0);
    EXPECT_FALSE(TransitionTiming::at(cut, 3).has_value());
    EXPECT_FALSE(TransitionTiming::at(cut, 1.99).has_value());

    const auto covering = entry("flash", 2, 1);
    ASSERT_TRUE(TransitionTiming::at(covering, 1.5).has_value());
    EXPECT_DOUBLE_EQ(TransitionTiming::at(covering, 1.5)->mix, 0);
    EXPECT_TRUE(TransitionTiming::at(covering, 1.75)->before);
    EXPECT_DOUBLE_EQ(TransitionTiming::at(covering, 1.75)->mix, 0.5);
    EXPECT_DOUBLE_EQ(TransitionTiming::at(covering, 2)->mix, 1);
    EXPECT_FALSE(TransitionTiming::at(covering, 2)->before);
    EXPECT_FALSE(TransitionTiming::at(covering, 2.5).has_value());
}

TEST(TransitionTiming, FirstMatchingEntryWins) {
    std::vector<EditDocument::Transition> list = {entry("flash", 3, 2), entry("fade", 2, 1), entry("dip", 2.2, 1)};
    list[0].over = true;
    auto found = TransitionTiming::find(list, 2.4, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 1u);  // the fade, earlier in the list than the dip, whatever their cuts
    found = TransitionTiming::find(list, 2.4, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 0u);
    list[0].over = false;  // an explicit false is the same as absent
    EXPECT_EQ(TransitionTiming::find(list, 2.4, false)->first, 0u);
    EXPECT_FALSE(TransitionTiming::find(list, 9, false));
}

TEST(TransitionTiming, PreparationAndDrawingShareTheWindow) {
    // A 0.01 s fade draws for 0.04 s; a preview of a frame 0.02 s after the cut prepares the window
    // [t, t + 0.001), which must count as overlapping it, so that the outgoing picture exists when drawn.
    const auto fade = entry("fade", 4, 0.01);
    const TransitionTiming window = TransitionTiming::of(fade);
    EXPECT_TRUE(window.overlaps(4.02, 4.021));
    EXPECT_TRUE(window.overlaps(4.03, 4.03));
    EXPECT_FALSE(window.overlaps(4.04, 4.5));
    EXPECT_FALSE(window.overlaps(3, 4));
    EXPECT_TRUE(TransitionTiming::at(fade, 4.02).has_value());
}

TEST(Transitions, CutKindsRunFromTheOutgoingToTheIncomingPicture) {
    struct Case {
        const char* kind;
        const char* dir;
        bool fullAtEnd;  // the incoming picture fills the canvas just before the end
    };
    const Case cases[] = {{"fade", nullptr, true},    {"slide", "right", true}, {"slide", nullptr, true},
                          {"push", "up", true},       {"whip", "down", true},   {"wipe", "left", true},
                          {"wipe", "up", true},       {"iris", nullptr, true},  {"scale", nullptr, true},
                          {"flip", "right", true},    {"flip", nullptr, true},  {"mosaic", nullptr, true},
                          {"dust", nullptr, true},    {"bubbles", nullptr, false}, {"tear", nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + (c.dir ? c.dir : "-"));
        const auto transition = entry(c.kind, 2, 1, c.dir ? std::optional<std::string>(c.dir) : std::nullopt);
        const Pixels start = drawn(transition, 0);
        const Pixels end = drawn(transition, 0.9999);
        // The torn band starts just below the frame, its edge reaching a few pixels in.
        for (auto [x, y] : {std::pair{2, 10}, {45, 80}, {87, 157}}) {
            EXPECT_TRUE(isOut(start, x, y)) << x << "," << y;
            if (c.fullAtEnd) {
                EXPECT_TRUE(isIn(end, x, y)) << x << "," << y;
            }
        }
    }
}

TEST(Transitions, CutKindWithoutOutgoingPictureAndUnknownKindsDrawNothing) {
    for (const char* kind : {"fade", "mosaic", "sdf-iris", "no-such-kind"}) {
        const Image result = drawTransition(at(entry(kind), 0.5), incoming, std::nullopt, 0, canvas, 1);
        EXPECT_EQ(result.node(), incoming.node()) << kind;
    }
    // No entry at the time, and a canvas the engine cannot hold, leave the picture as it is.
    const std::vector<EditDocument::Transition> list = {entry("fade", 2, 1)};
    EXPECT_EQ(applyTransition(list, incoming, outgoing, false, 5, canvas, 1).node(), incoming.node());
    EXPECT_EQ(applyTransition(list, incoming, outgoing, false, 2.5, {0, 0, 1e9, 10}, 1).node(), incoming.node());
    EXPECT_EQ(applyTransition(list, incoming, outgoing, false, 2.5, {0, 0, NAN, 10}, 1).node(), incoming.node());
}

TEST(Transitions, FadeMixesWithTheEase) {
    // p = 0.25 eases in-out to 4 × 0.25³ = 0.0625.
    const Pixels quarter = drawn(entry("fade"), 0.25);
    EXPECT_NEAR(quarter.at(45, 80)[0], 0.8 + (0.05 - 0.8) * 0.0625, 0.01);
    const Pixels half = drawn(entry("fade"), 0.5);
    EXPECT_NEAR(half.at(45, 80)[2], 0.425, 0.01);
}

/// The number of incoming pixels along a row or a column through the canvas centre.
int countIn(const Pixels& px, bool row) {
    int n = 0;
    const int length = row ? 90 : 160;
    for (int i = 0; i < length; ++i) n += isIn(px, row ? i : 45, row ? 80 : i) ? 1 : 0;
    return n;
}

TEST(Transitions, WipeEdgeFollowsDirection) {
    // p = 0.3 eases to 0.108: the incoming picture covers 0.108 of the way from the edge it starts at.
    const double e = 4 * 0.3 * 0.3 * 0.3;
    struct Case {
        std::optional<std::string> dir;
        bool row;
        int probeIn, probeOut;  // a pixel index along the line inside and outside the incoming part
    };
    const int w = static_cast<int>(e * 90), h = static_cast<int>(e * 160);
    const Case cases[] = {{"right", true, w - 2, w + 2},       {"up", false, h - 2, h + 2},
                          {"down", false, 160 - h + 2, 160 - h - 2}, {"left", true, 90 - w + 2, 90 - w - 2},
                          {std::nullopt, true, 90 - w + 2, 90 - w - 2}, {"diagonal", true, 90 - w + 2, 90 - w - 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir.value_or("none"));
        const Pixels px = drawn(entry("wipe", 2, 1, c.dir), 0.3);
        EXPECT_NEAR(countIn(px, c.row), e * (c.row ? 90 : 160), 1.5);
        EXPECT_TRUE(c.row ? isIn(px, c.probeIn, 80) : isIn(px, 45, c.probeIn));
        EXPECT_TRUE(c.row ? isOut(px, c.probeOut, 80) : isOut(px, 45, c.probeOut));
    }
}

TEST(Transitions, SlideAndPushOffsets) {
    // p = 0.5 eases out to 0.875. The outgoing picture is green on its left half and red on its right half.
    const Image halves = solid(0.1, 0.8, 0.1, {0, 0, 45, 160}).composited(outgoing);
    const double e = 0.875;
    const int edge = static_cast<int>(std::round(e * 90));  // incoming picture ends here, moving right
    const Pixels slide = drawn(entry("slide", 2, 1, "right"), 0.5, incoming, halves);
    const Pixels push = drawn(entry("push", 2, 1, "right"), 0.5, incoming, halves);
    EXPECT_NEAR(countIn(slide, true), edge, 1);
    EXPECT_NEAR(countIn(push, true), edge, 1);
    // Slide leaves the outgoing picture in place (its red right half shows); push moves it along (its green
    // left half shows).
    EXPECT_TRUE(isOut(slide, edge + 3, 80));
    EXPECT_TRUE(push.is(edge + 3, 80, 0.1, 0.8, 0.1));
    // "up" brings the incoming picture in from the bottom.
    const Pixels up = drawn(entry("slide", 2, 1, "up"), 0.5);
    EXPECT_NEAR(countIn(up, false), e * 160, 1);
    EXPECT_TRUE(isIn(up, 45, 5));
    EXPECT_TRUE(isOut(up, 45, 155));
}

TEST(Transitions, WhipBlursMidwayAlongItsDirection) {
    // A white stripe on the incoming picture, across its direction of travel, streaks sideways midway.
    const Image stripe = solid(1, 1, 1, {40, 0, 10, 160}).composited(solid(0, 0, 0, canvas));
    const auto whip = entry("whip", 2, 1, "right");
    TransitionTiming::Active a = at(whip, 0.5);
    const Pixels px(drawTransition(a, stripe, stripe, 0, canvas, 1), canvas);
    // Both pictures sit half a width apart at p = 0.5 (e = 0.5), so the stripe of the incoming picture is at
    // x 40…50 − 45 and that of the outgoing one at 40…50 + 45: blurred by 60 pixels they spread grey.
    int grey = 0;
    for (int x = 0; x < 90; ++x) {
        const double v = px.at(x, 80)[0];
        grey += v > 0.02 && v < 0.5 ? 1 : 0;
    }
    EXPECT_GT(grey, 30);
}

TEST(Transitions, IrisRadius) {
    // p = 0.5: radius 0.5 × hypot(90, 160) / 2 = 45.9 around the centre.
    const Pixels px = drawn(entry("iris"), 0.5);
    const double r = 0.5 * std::hypot(90.0, 160.0) / 2;
    EXPECT_TRUE(isIn(px, 45, static_cast<int>(80 + r - 2)));
    EXPECT_TRUE(isOut(px, 45, static_cast<int>(80 + r + 2)));
    EXPECT_TRUE(isIn(px, 45, static_cast<int>(80 - r + 2)));
    EXPECT_TRUE(isOut(px, 45, static_cast<int>(80 - r - 3)));
    EXPECT_TRUE(isIn(px, 5, 80));  // 40 from the centre, inside
}

TEST(Transitions, ScaleGrowsAboutTheCentre) {
    // p = 0.1: the incoming picture is scaled by 0.3 + 0.7 back(0.1) about the centre and fades in at 0.3.
    const double u = 0.1 - 1;
    const double k = 0.3 + 0.7 * (1 + 2.70158 * u * u * u + 1.70158 * u * u);
    const Pixels px = drawn(entry("scale"), 0.1);
    int left = -1, right = -1;
    for (int x = 0; x < 90; ++x)
        if (px.at(x, 80)[2] > 0.2) {
            if (left < 0) left = x;
            right = x;
        }
    EXPECT_NEAR(right - left + 1, k * 90, 1.5);
    EXPECT_NEAR(left, 89 - right, 1);  // as far in from either side
    EXPECT_NEAR(px.at(45, 80)[2], 0.05 + (0.8 - 0.05) * 0.3, 0.02);
}

/// Columns of the card (pixels that are not the black background) along a row, and the card's height in a
/// column.
std::pair<int, int> cardColumns(const Pixels& px, int y) {
    int first = -1, last = -1;
    for (int x = 0; x < 90; ++x)
        if (px.at(x, y)[0] + px.at(x, y)[2] > 0.1) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}
int cardHeight(const Pixels& px, int x) {
    int n = 0;
    for (int y = 0; y < 160; ++y) n += px.at(x, y)[0] + px.at(x, y)[2] > 0.1 ? 1 : 0;
    return n;
}

TEST(Transitions, FlipTurnsTheCardSymmetrically) {
    // Eased 0.25 and 0.75: the outgoing card turned by π/4 and the incoming one by −π/4 are mirror images.
    const double p25 = std::cbrt(0.25 / 4), p75 = 1 - std::cbrt(0.5) / 2;
    const Pixels early = drawn(entry("flip"), p25);
    const Pixels late = drawn(entry("flip"), p75);
    const auto [a0, a1] = cardColumns(early, 80);
    const auto [b0, b1] = cardColumns(late, 80);
    const double half = std::cos(std::numbers::pi / 4) * 45;
    EXPECT_NEAR(a0, 45 - half, 1.5);
    EXPECT_NEAR(a1, 45 + half - 1, 1.5);
    EXPECT_EQ(a0, b0);
    EXPECT_EQ(a1, b1);
    EXPECT_TRUE(isOut(early, 45, 80));
    EXPECT_TRUE(isIn(late, 45, 80));
    // The near edge is taller than the far one, mirrored between the two halves.
    EXPECT_NEAR(cardHeight(early, a1), 160 * (1 - 0.22 * std::sin(std::numbers::pi / 4)), 3);
    EXPECT_NEAR(cardHeight(early, a1), cardHeight(late, b0), 1);
    EXPECT_GT(cardHeight(early, a0), cardHeight(early, a1));
    // Halfway the card is edge-on: only the background shows, in the transition's colour.
    auto coloured = entry("flip");
    coloured.color = "#ffffff";
    const Pixels edgeOn = drawn(coloured, 0.5);
    EXPECT_TRUE(edgeOn.is(20, 80, 1, 1, 1));
}

TEST(Transitions, MosaicShowsWholeCells) {
    // The grid is 9 × 16 cells of 10 × 10 pixels here: each cell is all incoming or all outgoing, and cells
    // appear as progress grows.
    const Pixels px = drawn(entry("mosaic"), 0.4);
    int shown = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 9; ++c) {
            const bool in = isIn(px, c * 10 + 5, r * 10 + 5);
            for (int y = 1; y < 9; ++y)
                for (int x = 1; x < 9; ++x) ASSERT_EQ(isIn(px, c * 10 + x, r * 10 + y), in) << r << "," << c;
            if (!in) {
                EXPECT_TRUE(isOut(px, c * 10 + 5, r * 10 + 5));
            }
            shown += in ? 1 : 0;
        }
    EXPECT_GT(shown, 30);
    EXPECT_LT(shown, 114);
    // Every cell is in from 0.8 on.
    const Pixels all = drawn(entry("mosaic"), 0.8001);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 9; ++c) EXPECT_TRUE(isIn(all, c * 10 + 5, r * 10 + 5));
}

TEST(Transitions, DustBreaksFromTheLeft) {
    // Midway the left columns have fallen further apart than the right ones.
    const Pixels px = drawn(entry("dust"), 0.75);
    int leftIn = 0, rightIn = 0;
    for (int y = 0; y < 160; y += 2)
        for (int x = 0; x < 18; x += 2) {
            leftIn += isIn(px, x, y) ? 1 : 0;
            rightIn += isIn(px, 89 - x, y) ? 1 : 0;
        }
    EXPECT_GT(leftIn, rightIn);
}

TEST(Transitions, BubblesShowTheIncomingPictureInside) {
    // The first bubble (k = 0) is centred at (W·hash(0), H·hash(1.7)) and is well open at p = 0.9.
    const int cx = static_cast<int>(90 * TransitionFilters::lookHash(0));
    const int cy = static_cast<int>(160 * TransitionFilters::lookHash(1.7));
    EXPECT_TRUE(isIn(drawn(entry("bubbles"), 0.9), cx, cy));
    EXPECT_TRUE(isOut(drawn(entry("bubbles"), 0.0), cx, cy));
}

TEST(Transitions, TearRisesWithPaperBetween) {
    // Midway the incoming picture fills the lower part, the outgoing one the upper part, and paper lies
    // between them; with "down" it is the other way round.
    auto paper = [](const Pixels& px, int x, int y) {
        const auto c = px.at(x, y);
        return c[0] > 0.7 && c[1] > 0.7 && c[2] > 0.6;
    };
    for (const bool down : {false, true}) {
        SCOPED_TRACE(down ? "down" : "up");
        const auto tear = entry("tear", 2, 1, down ? std::optional<std::string>("down") : std::nullopt);
        const Pixels px(drawTransition(at(tear, 0.5), incoming, outgoing, 0, canvas, 0.5), canvas);
        const int inY = down ? 140 : 20, outY = down ? 20 : 140;
        EXPECT_TRUE(isIn(px, 45, inY));
        EXPECT_TRUE(isOut(px, 45, outY));
        // The paper shows in a ragged strip about 7 pixels (14 s) wide along the incoming picture's edge.
        int paperPixels = 0;
        for (int x = 0; x < 90; ++x)
            for (int y = 0; y < 160; ++y) {
                const bool onPaper = paper(px, x, y);
                paperPixels += onPaper ? 1 : 0;
                if (onPaper) {
                    EXPECT_NEAR(y, 80, 25) << x;
                }
            }
        EXPECT_GT(paperPixels, 90 * 3);
        EXPECT_LT(paperPixels, 90 * 14);
    }
}

TEST(Transitions, OutlineCountsStayBoundedWhateverTheScale) {
    // Outline point counts follow from the rectangle; a huge one cannot make them unbounded.
    const ImageRect big{0, 0, 16384, 16384};
    EXPECT_LE(TransitionFilters::tornRectPath(big, 5).polygons.front().size(), 4100u);
    // A 100 × 100 rectangle has a point every 6 pixels, and amplitude 0 keeps it the rectangle.
    const auto square = TransitionFilters::tornRectPath({0, 0, 100, 100}, 0).polygons.front();
    EXPECT_EQ(square.size(), 1u + 4 * 17);
    for (const ImagePoint& q : square) EXPECT_TRUE(q.x == 0 || q.x == 100 || q.y == 0 || q.y == 100);
    // Drawn at such scales the kinds that use them still draw (and quickly).
    for (const char* kind : {"sweepHatch", "tear", "paperSweep"}) {
        const Pixels tiny(drawTransition(at(entry(kind), 0.5), incoming, outgoing, 0, canvas, 1e-9), canvas);
        const Pixels huge(drawTransition(at(entry(kind), 0.5), incoming, outgoing, 0, canvas, 1e9), canvas);
        EXPECT_EQ(tiny.bitmap.width, 90) << kind;
        EXPECT_EQ(huge.bitmap.width, 90) << kind;
    }
}

}  // namespace
}  // namespace kestrune
