#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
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

// Covering kinds work on the one picture that shows at the time; they need no outgoing picture.

TEST(CoveringTransitions, CoveringKindsLeaveThePictureAtTheWindowEdges) {
    const Image picture = solid(0.2, 0.4, 0.6, {0, 0, 45, 160}).composited(incoming);
    for (const char* kind : {"flash", "dip", "zoomIn", "zoomOut", "blur", "spin", "glitch", "kaleido", "sweep",
                             "sweepHatch", "sweepThrough", "sweepHatchThrough", "swirl", "paperSweep", "prism",
                             "leak"}) {
        SCOPED_TRACE(kind);
        const Pixels px(drawTransition(at(entry(kind), 0), picture, std::nullopt, 0, canvas, scale), canvas);
        const Pixels reference(picture, canvas);
        for (auto [x, y] : {std::pair{10, 80}, {80, 80}, {30, 150}, {60, 5}})
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(px.at(x, y)[ch], reference.at(x, y)[ch], 0.03) << x << "," << y;
        // At the cut the effect is at its peak and changes the picture.
        const Pixels peak(drawTransition(at(entry(kind), 0.5), picture, std::nullopt, 0.5, canvas, scale), canvas);
        double change = 0;
        for (int y = 0; y < 160; y += 4)
            for (int x = 0; x < 90; x += 4)
                for (int ch = 0; ch < 3; ++ch) change += std::abs(peak.at(x, y)[ch] - reference.at(x, y)[ch]);
        EXPECT_GT(change, 1.0);
    }
}

TEST(CoveringTransitions, FlashAndDipPeakAtTheCut) {
    const Pixels flash = drawn(entry("flash"), 0.5);
    EXPECT_NEAR(flash.at(45, 80)[0], 0.95 + 0.05 * 0.05, 0.02);
    const Pixels dip = drawn(entry("dip"), 0.5);
    EXPECT_TRUE(dip.is(45, 80, 0, 0, 0, 0.01));
    auto red = entry("flash");
    red.color = "red";
    const Pixels tinted = drawn(red, 0.5);
    EXPECT_GT(tinted.at(45, 80)[0], 0.9);
    EXPECT_LT(tinted.at(45, 80)[1], 0.1);
}

TEST(CoveringTransitions, SweepBandCrossesTheFrame) {
    // Halfway to the cut the band covers the left half (no direction); Through kinds leave to the right after it.
    const ImageColour band = TransitionFilters::srgb(0.89, 0.1, 0.12);
    auto isBand = [&](const Pixels& px, int x) { return px.is(x, 80, band.r, band.g, band.b); };
    const double pBefore = 0.25, pAfter = 0.75;
    // mix 0.5 eases in-out to 0.5: a band half the width.
    const Pixels before = drawn(entry("sweepThrough"), pBefore);
    const Pixels after = drawn(entry("sweepThrough"), pAfter);
    const Pixels plainAfter = drawn(entry("sweep"), pAfter);
    EXPECT_TRUE(isBand(before, 5));
    EXPECT_FALSE(isBand(before, 85));
    EXPECT_TRUE(isBand(after, 85));
    EXPECT_FALSE(isBand(after, 5));
    EXPECT_TRUE(isBand(plainAfter, 5));
    EXPECT_FALSE(isBand(plainAfter, 85));
    // At the cut the band covers everything.
    const Pixels full = drawn(entry("sweepHatch"), 0.5);
    for (int x : {2, 45, 87}) EXPECT_GT(full.at(x, 80)[0], 0.5);
}

TEST(CoveringTransitions, SwirlAtRestIsThePictureItself) {
    const Image result = drawTransition(at(entry("swirl"), 0.004), incoming, std::nullopt, 0, canvas, 1);
    EXPECT_EQ(result.node(), incoming.node());
}

TEST(CoveringTransitions, ZoomInGrowsAndZoomOutShrinksAboutTheCentre) {
    const Image square = solid(1, 1, 1, {35, 70, 20, 20}).composited(solid(0, 0, 0, canvas));
    auto width = [&](const char* kind) {
        const Pixels px(drawTransition(at(entry(kind), 0.5), square, std::nullopt, 0, canvas, scale), canvas);
        int n = 0;
        for (int x = 0; x < 90; ++x) n += px.at(x, 80)[0] > 0.5 ? 1 : 0;
        return n;
    };
    EXPECT_NEAR(width("zoomIn"), 20 * 1.45, 2);
    EXPECT_NEAR(width("zoomOut"), 20 / 1.35, 2);
}

TEST(CoveringTransitions, SpinTurnsCounterClockwiseForLeft) {
    // A horizontal bar through the centre, just before the cut (mix near 1, before): turned 0.5 rad.
    const Image bar = solid(1, 1, 1, {0, 78, 90, 4}).composited(solid(0, 0, 0, canvas));
    auto tilt = [&](const char* dir) {
        const auto spin = entry("spin", 2, 1, std::string(dir));
        const Pixels px(drawTransition(at(spin, 0.49), bar, std::nullopt, 0, canvas, scale), canvas);
        const int dy = static_cast<int>(std::round(25 * std::tan(0.5 * 0.98)));
        return px.at(45 + 18, 80 + dy)[0] - px.at(45 + 18, 80 - dy)[0];
    };
    EXPECT_GT(tilt("left"), 0.2);
    EXPECT_LT(tilt("right"), -0.2);
}

TEST(TransitionFilters, PrismSplitsTheChannelsSideways) {
    // Amount 1 at scale 1 and t = 0 moves red 26 pixels right and blue 26 pixels left, with no vertical
    // offset; green stays. A thin white line at x = 45 on black shows the three apart.
    const Image line = solid(1, 1, 1, {44, 0, 2, 160}).composited(solid(0, 0, 0, canvas));
    const Pixels px(TransitionFilters::prism(line, 1, 0, 1), canvas);
    EXPECT_GT(px.at(45 + 26, 80)[0], 0.5);
    EXPECT_LT(px.at(45 + 26, 80)[1], 0.05);
    EXPECT_GT(px.at(44 - 26, 80)[2], 0.5);
    EXPECT_LT(px.at(44 - 26, 80)[0], 0.05);
    EXPECT_GT(px.at(45, 80)[1], 0.9);
    EXPECT_LT(px.at(45, 80)[0], 0.05);
    // Amount 0 gives the picture back.
    const Pixels same(TransitionFilters::prism(line, 0, 0, 1), canvas);
    EXPECT_TRUE(same.is(45, 80, 1, 1, 1));
    EXPECT_TRUE(same.is(10, 80, 0, 0, 0));
}

TEST(TransitionFilters, PerspectiveTurnAtZeroIsTheCutPicture) {
    const Image picture = solid(0.2, 0.4, 0.6, {0, 0, 45, 160}).composited(incoming);
    const ImageRect box{10, 20, 60, 100};
    const Pixels turned(TransitionFilters::perspectiveTurn(picture, 0, box), canvas);
    const Pixels cut(picture.cropped(box), canvas);
    for (auto [x, y] : {std::pair{5, 5}, {12, 30}, {40, 60}, {68, 118}, {80, 150}})
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(turned.at(x, y)[ch], cut.at(x, y)[ch], 0.01) << x << "," << y;
    // Edge-on there is nothing left.
    EXPECT_TRUE(TransitionFilters::perspectiveTurn(picture, std::numbers::pi / 2, box).isEmpty());
}

}  // namespace
}  // namespace kestrune
