#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/ShapeMasks.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using testing::pixelAt;

constexpr double pi = std::numbers::pi;
const ImageRect canvas{0, 0, 128, 96};
const ImageRect box{20, 10, 80, 60};  // minX 20, minY 10, maxX 100, maxY 70

// What a mask covers, measured on its rendered coverage (0 … 1 per pixel).
struct Coverage {
    Bitmap bitmap;
    double area = 0;
    double cx = 0;
    double cy = 0;

    double at(int x, int y) const { return pixelAt(bitmap, x, y)[3] / 255.0; }
};

Coverage measure(const Image& mask, const ImageRect& area = canvas) {
    Coverage c;
    c.bitmap = imageContext().renderBitmap(mask, area, ColourSpace::linear);
    for (int y = 0; y < c.bitmap.height; ++y)
        for (int x = 0; x < c.bitmap.width; ++x) {
            const double v = c.at(x, y);
            c.area += v;
            c.cx += v * (x + 0.5);
            c.cy += v * (y + 0.5);
        }
    if (c.area > 0) c.cx /= c.area, c.cy /= c.area;
    return c;
}

Coverage drawn(const std::optional<std::string>& shape, const ImageRect& rect = box, double radius = 0) {
    const auto mask = ShapeMasks::draw(shape, rect, canvas, radius);
    EXPECT_TRUE(mask);
    if (!mask) return {};
    EXPECT_EQ(mask->extent(), canvas);
    return measure(*mask);
}

TEST(ShapeMasks, ShapesCoverTheirRegions) {
    struct Case {
        std::optional<std::string> shape;
        double radius;
        double area;
        double cx;  // centroid; NaN: only its side is checked below
        double cy;
    };
    const double w = 80, h = 60;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {std::nullopt, 0, w * h, 60, 40},
        {"rect", 0, w * h, 60, 40},
        {"rounded", 10, w * h - (4 - pi) * 100, 60, 40},
        {"rounded", 100, w * h - (4 - pi) * 900, 60, 40},  // clamped to half the shorter side: a pill
        {"hexagon", 0, w * h, 60, 40},                       // unknown names draw the rectangle
        {"circle", 0, pi * 40 * 30, 60, 40},
        {"arch", 0, w * 20 + pi * 40 * 40 / 2, 60, nan},
        {"slantTop", 0, w * h - 0.5 * w * 0.1 * h, nan, nan},
        {"slantTopLeft", 0, w * h - 0.5 * w * 0.1 * h, nan, nan},
        {"slant", 0, w * h - 0.5 * 0.12 * w * h, nan, nan},
        {"slantLeft", 0, w * h - 0.5 * 0.12 * w * h, nan, nan},
        {"steps", 0, w / 6 * h * (6 - 0.05 * 15), nan, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.value_or("(none)") + " radius " + std::to_string(c.radius));
        const Coverage m = drawn(c.shape, box, c.radius);
        EXPECT_NEAR(m.area, c.area, 1 + 0.002 * c.area);  // Cairo's anti-aliasing loses a little on curves
        if (!std::isnan(c.cx)) {
            EXPECT_NEAR(m.cx, c.cx, 0.05);
        }
        if (!std::isnan(c.cy)) {
            EXPECT_NEAR(m.cy, c.cy, 0.05);
        }
        // Nothing outside the rect.
        EXPECT_EQ(m.at(19, 40), 0);
        EXPECT_EQ(m.at(100, 40), 0);
        EXPECT_EQ(m.at(60, 9), 0);
        EXPECT_EQ(m.at(60, 70), 0);
    }
}

TEST(ShapeMasks, SidesOfTheAsymmetricShapes) {
    // The top edges fall 10 % of the height: to the left for slantTop, to the right for slantTopLeft.
    const Coverage top = drawn("slantTop");
    EXPECT_EQ(top.at(21, 67), 0);  // top left corner cut: the edge is at 64 there
    EXPECT_EQ(top.at(98, 68), 1);
    EXPECT_GT(top.cx, 60);
    const Coverage topLeft = drawn("slantTopLeft");
    EXPECT_EQ(topLeft.at(98, 67), 0);
    EXPECT_EQ(topLeft.at(21, 68), 1);
    EXPECT_LT(topLeft.cx, 60);
    // slant leans the right edge in at the top, slantLeft the left edge at the bottom (by 12 % of the width).
    const Coverage slant = drawn("slant");
    EXPECT_EQ(slant.at(95, 68), 0);
    EXPECT_EQ(slant.at(98, 12), 1);
    const Coverage slantLeft = drawn("slantLeft");
    EXPECT_EQ(slantLeft.at(24, 11), 0);
    EXPECT_EQ(slantLeft.at(21, 68), 1);
    // Steps: the right column at full height, the left one a quarter of the height lower (top at 55).
    const Coverage steps = drawn("steps");
    EXPECT_EQ(steps.at(98, 68), 1);
    EXPECT_EQ(steps.at(22, 56), 0);
    EXPECT_EQ(steps.at(22, 53), 1);
    // The arch's top is the half circle: the top corners are cut, the crown reaches the top.
    const Coverage arch = drawn("arch");
    EXPECT_EQ(arch.at(21, 68), 0);
    EXPECT_EQ(arch.at(60, 68), 1);
    EXPECT_EQ(arch.at(21, 20), 1);
}

TEST(ShapeMasks, CornerRadiusAndSymmetry) {
    const Coverage rounded = drawn("rounded", box, 20);
    // The corner pixel just inside the rect is outside the quarter circle; along the edges it is full.
    EXPECT_EQ(rounded.at(20, 10), 0);
    EXPECT_EQ(rounded.at(20, 40), 1);
    // Where the edge starts to bend: 20 px from the corner the border is straight, at 5 px it has moved in
    // by 20 − sqrt(20² − 15²) = 6.8 px.
    EXPECT_EQ(rounded.at(20, 30), 1);
    EXPECT_LT(rounded.at(20, 14), 0.05);
    EXPECT_GT(rounded.at(28, 14), 0.9);
    // "rect" and "rounded" with the same radius give the same mask.
    EXPECT_EQ(drawn("rect", box, 20).bitmap.rgba, rounded.bitmap.rgba);
    // Mirror symmetry of the symmetric shapes about the rect's centre lines.
    for (const char* shape : {"rounded", "circle", "rect"}) {
        SCOPED_TRACE(shape);
        const Coverage m = drawn(std::string(shape), box, 20);
        for (int y = 10; y < 70; y += 3)
            for (int x = 20; x < 60; x += 3) {
                EXPECT_NEAR(m.at(x, y), m.at(119 - x, y), 5.0 / 255);  // Cairo samples coverage on a grid
                EXPECT_NEAR(m.at(x, y), m.at(x, 79 - y), 5.0 / 255);
            }
    }
}

TEST(ShapeMasks, TornAndBlobOutlinesDependOnlyOnTheRect) {
    const Coverage torn = drawn("torn");
    EXPECT_NEAR(torn.area, 80 * 60, 80 * 60 * 0.08);  // jagged edges of a few pixels either way
    EXPECT_NEAR(torn.cx, 60, 1.5);
    EXPECT_EQ(torn.at(60, 40), 1);
    EXPECT_EQ(drawn("torn").bitmap.rgba, torn.bitmap.rgba);  // the same rect tears the same way
    // A rect moved by whole pixels tears differently (the seed comes from its position).
    const Coverage moved = drawn("torn", {23, 10, 80, 60});
    int differing = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x + 3 < 128; ++x) differing += moved.at(x + 3, y) != torn.at(x, y);
    EXPECT_GT(differing, 40);
    // Jagged: the bottom edge's height varies along it.
    int lowest = 96, highest = -1;
    for (int x = 24; x < 96; ++x) {
        int y = 0;
        while (y < 40 && torn.at(x, y) < 0.5) ++y;
        lowest = std::min(lowest, y), highest = std::max(highest, y);
    }
    EXPECT_GE(highest - lowest, 4);

    const Coverage blob = drawn("blob");
    EXPECT_NEAR(blob.area, 0.97 * 0.97 * pi * 40 * 30, pi * 40 * 30 * 0.12);
    EXPECT_NEAR(blob.cx, 60, 3);
    EXPECT_NEAR(blob.cy, 40, 3);
    EXPECT_EQ(blob.at(60, 40), 1);
    EXPECT_EQ(blob.at(21, 11), 0);
    EXPECT_EQ(drawn("blob").bitmap.rgba, blob.bitmap.rgba);
    // The wobble depends on the size only: a moved blob is the same outline moved.
    const Coverage movedBlob = drawn("blob", {30, 20, 80, 60});
    for (int y = 20; y < 80; y += 2)
        for (int x = 30; x < 110; x += 2) EXPECT_NEAR(movedBlob.at(x, y), blob.at(x - 10, y - 10), 1.5 / 255);
}

TEST(ShapeMasks, EmptyAndUnusableInput) {
    EXPECT_EQ(drawn("circle", {10, 10, 0, 20}).area, 0);
    EXPECT_EQ(drawn("rect", {10, 10, -5, 20}).area, 0);
    // A canvas that no bitmap can hold is not drawn.
    EXPECT_FALSE(ShapeMasks::draw("rect", box, {0, 0, 0, 96}, 0));
    EXPECT_FALSE(ShapeMasks::draw("rect", box, {0, 0, 20000, 96}, 0));
    EXPECT_FALSE(ShapeMasks::draw("rect", box, {0, 0, std::nan(""), 96}, 0));
    // Absurd numbers draw something sensible (unbounded sizes would not finish).
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* shape : {"torn", "blob", "arch", "circle", "rounded", "steps"}) {
        SCOPED_TRACE(shape);
        const auto huge = ShapeMasks::draw(std::string(shape), {-1e12, -1e12, 3e12, 3e12}, canvas, 1e300);
        ASSERT_TRUE(huge);
        ASSERT_TRUE(ShapeMasks::draw(std::string(shape), {0, 0, inf, 10}, canvas, std::nan("")));
    }
    EXPECT_EQ(measure(*ShapeMasks::draw("rect", {-1e12, -1e12, 3e12, 3e12}, canvas, 0)).area, 128 * 96);
}

TEST(ShapeMaskCache, KeysTruncateTheRectAndNameTheCanvas) {
    EXPECT_EQ(ShapeMasks::key("circle", {216.4, 345.9, 648, 648}, {0, 0, 1080, 1920}, 0),
              "circle|216,345,648,648|0|1080x1920");
    EXPECT_EQ(ShapeMasks::key(std::nullopt, {-3.7, 2, 10.9, 4}, {0, 0, 540.4, 959.6}, 12.9),
              "rect|-3,2,10,4|12|540x960");
    EXPECT_EQ(ShapeMasks::key("rect", {0, 0, 1, 1}, {0, 0, 8, 8}, std::nan("")), "rect|0,0,1,1|0|8x8");
}

TEST(ShapeMaskCache, SharesSubPixelRectsAndSeparatesCanvasSizes) {
    ShapeMasks masks;
    const Image a = masks.shapeMask("circle", {10.2, 10.7, 40, 30}, canvas, 0);
    const Image b = masks.shapeMask("circle", {10.6, 10.1, 40.5, 30.2}, canvas, 0);
    EXPECT_EQ(a.node(), b.node());
    EXPECT_EQ(masks.size(), 1u);
    // The same rect on a canvas of another size (another render scale) is another mask.
    const Image c = masks.shapeMask("circle", {10.2, 10.7, 40, 30}, {0, 0, 64, 48}, 0);
    EXPECT_NE(c.node(), a.node());
    EXPECT_EQ(c.extent(), (ImageRect{0, 0, 64, 48}));
    EXPECT_EQ(masks.size(), 2u);
}

TEST(ShapeMaskCache, EmptiesOnlyWhenStoringPastSixtyEntries) {
    ShapeMasks masks;
    const ImageRect small{0, 0, 8, 8};
    for (int i = 0; i < 61; ++i) masks.shapeMask("rect", {0, 0, 1, double(i + 1)}, small, 0);
    EXPECT_EQ(masks.size(), 61u);  // the 61st was stored without a clear
    const Image hit = masks.shapeMask("rect", {0, 0, 1, 1}, small, 0);  // a hit does not clear
    EXPECT_EQ(masks.size(), 61u);
    masks.shapeMask("rect", {0, 0, 2, 2}, small, 0);
    EXPECT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks.shapeMask("rect", {0, 0, 2, 2}, small, 0).node(), masks.shapeMask("rect", {0, 0, 2, 2}, small, 0).node());
    (void)hit;
}

TEST(ShapeMaskCache, FallsBackToTheRoundedRectangleUncached) {
    ShapeMasks masks;
    const Image fallback = masks.shapeMask("circle", {2, 2, 10, 6}, {0, 0, 0, 0}, 3);
    EXPECT_EQ(masks.size(), 0u);
    EXPECT_EQ(fallback.extent(), (ImageRect{2, 2, 10, 6}));
    const Coverage m = measure(fallback, {0, 0, 16, 16});
    EXPECT_NEAR(m.area, 60 - (4 - pi) * 9, 1);
}

}  // namespace
}  // namespace kestrune
