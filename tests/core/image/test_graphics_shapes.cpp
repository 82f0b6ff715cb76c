/*
 * Checks the geometry, pixels and timing of three drawing helpers: an oval raster with a shadow, a
 * marker rectangle and the motion of a text block. The oval tests rebuild the expected ellipse
 * independently from the box, then sample the raster at points on that ellipse and compare colour
 * or alpha. Marker and text results are plain numbers, so those tests compare them with worked
 * values. Bad input must either raise a RenderError with a telling message or, for progress and
 * time values, count as nothing drawn or hidden.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/media/RenderError.h"

using kestrune::Bitmap;
using kestrune::RenderError;
namespace Graphics = kestrune::Graphics;

namespace {

constexpr double pi = 3.14159265358979323846;

// Only fully opaque pixels count, so a smoothed edge pixel of the stroke is not a stroke pixel
// here. Green may be off by one for rounding.
bool isStroke(const std::uint8_t* p) {
    return p[3] == 255 && p[0] == 255 && std::abs(p[1] - 196) <= 1 && p[2] == 0;
}

// The oval's half-axes for a box: the ellipse through the box corners stretched sideways, plus 14.
struct Axes {
    double rx, ry;
};
// For the box 100, 100, 300, 200 the half-sizes are 100 and 50, so rx is 131 and ry about 91.4.
// Because rx always exceeds hw, the square root stays above zero even for a box with no width,
// where rx is 14.
Axes axes(const std::vector<double>& box) {
    const double hw = (box[2] - box[0]) / 2, hh = (box[3] - box[1]) / 2;
    const double rx = 1.17 * hw + 14;
    return {rx, hh / std::sqrt(1 - (hw / rx) * (hw / rx)) + 14};
}

// The pixel of the raster on the oval's centre line at angle theta, moved `out` pixels outward along the
// radius.
const std::uint8_t* onOval(const Bitmap& image, const Axes& a, double s, double theta, double out = 0) {
    // The oval's centre is taken to be the raster's centre. Rows grow downward, so a growing theta
    // runs clockwise on screen. `out` is in raster pixels and is not multiplied by s.
    const double cx = image.width / 2.0, cy = image.height / 2.0;
    const double px = cx + s * a.rx * std::cos(theta), py = cy + s * a.ry * std::sin(theta);
    const double length = std::hypot(px - cx, py - cy);
    const double x = px + out * (px - cx) / length, y = py + out * (py - cy) / length;
    return image.pixel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

// Passes only if f throws a RenderError whose text contains the message. Matching a part lets
// callers leave out the rest of the wording.
template <typename F>
void expectRefused(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const RenderError& error) {
        EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
}

}  // namespace

TEST(GraphicsShapesTest, OvalRasterIsSizedAndPlacedAroundTheBox) {
    struct Case {
        std::vector<double> box;
        double x, y, zoom, scale;
    };
    // The last box is a single point: both half-axes are then 14, and at scale 1 the raster is 64
    // + 28 = 92 pixels square.
    for (const Case& c : {Case{{100, 100, 300, 200}, 0, 0, 1, 1}, Case{{100, 100, 300, 200}, 10, 20, 0.5, 2},
                          Case{{0, 0, 50, 400}, -30, 5, 1.5, 0.5}, Case{{40, 40, 40, 40}, 0, 0, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.box[0] << "," << c.box[1] << "," << c.box[2] << "," << c.box[3]);
        const auto raster = Graphics::ovalRaster(c.box, 1, c.x, c.y, c.zoom, c.scale);
        ASSERT_TRUE(raster);
        // Sizes grow by zoom times scale, while the offset x, y is multiplied by scale alone. In
        // the second case the centre lies at 2 * (10 + 0.5 * 200) = 220 across.
        const double s = c.zoom * c.scale;
        const Axes a = axes(c.box);
        const int width = static_cast<int>(std::ceil(64 * s + 2 * s * a.rx));
        const int height = static_cast<int>(std::ceil(64 * s + 2 * s * a.ry));
        EXPECT_EQ(raster->image.width, width);
        EXPECT_EQ(raster->image.height, height);
        // Centred on the box's centre on the canvas.
        EXPECT_NEAR(raster->origin.x + width / 2.0, c.scale * (c.x + c.zoom * (c.box[0] + c.box[2]) / 2),
                    1e-9);
        EXPECT_NEAR(raster->origin.y + height / 2.0, c.scale * (c.y + c.zoom * (c.box[1] + c.box[3]) / 2),
                    1e-9);
    }
}

TEST(GraphicsShapesTest, WholeOvalIsAYellowStrokeWithAShadowBelow) {
    const std::vector<double> box = {100, 100, 300, 200};
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const auto raster = Graphics::ovalRaster(box, 1.0, 0, 0, 1, scale);
        ASSERT_TRUE(raster);
        const Bitmap& image = raster->image;
        const Axes a = axes(box);
        // The centre line of the stroke is the ellipse, all the way round (the path starts and ends at 0
        // degrees, where its two ends meet); the stroke is 12 units wide.
        for (int k = 1; k < 72; ++k)
            EXPECT_TRUE(isStroke(onOval(image, a, scale, k * 2 * pi / 72))) << k * 5 << " degrees";
        // Near the oval's rightmost point the stroke runs almost upright, so a row there crosses
        // it squarely and the count of stroke pixels is its width. The row sits slightly above the
        // centre, and the tolerance covers the smoothed edges.
        int wide = 0;
        const int row = static_cast<int>(image.height / 2.0 - 4 * scale);
        for (int x = image.width / 2; x < image.width; ++x) wide += isStroke(image.pixel(x, row));
        EXPECT_NEAR(wide, 12 * scale, 1.5);
        // Inside the oval nothing is drawn.
        EXPECT_EQ(image.pixel(image.width / 2, image.height / 2)[3], 0);
        // The shadow: black, at most 0.45 opaque, falling below the stroke more than above it.
        const double gap = 6 * scale + 2 * scale;
        // The gap is half the stroke's width plus 2 units, so both samples lie just outside the
        // stroke: pi / 2 is the bottom of the oval, 3 * pi / 2 the top.
        const std::uint8_t* below = onOval(image, a, scale, pi / 2, gap);
        const std::uint8_t* above = onOval(image, a, scale, 3 * pi / 2, gap);
        EXPECT_EQ(below[0], 0);
        EXPECT_GT(below[3], 20);
        EXPECT_GT(below[3], above[3] + 15);
        int strongest = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (!isStroke(image.pixel(x, y)) && image.pixel(x, y)[0] == 0)
                    strongest = std::max<int>(strongest, image.pixel(x, y)[3]);
        // 0.45 of 255 is 114.75, so 116 leaves a little room for rounding.
        EXPECT_LE(strongest, 116);
        // Nothing reaches the raster's border.
        for (int x = 0; x < image.width; ++x) {
            EXPECT_LT(image.pixel(x, 0)[3], 3);
            EXPECT_LT(image.pixel(x, image.height - 1)[3], 3);
        }
    }
}

TEST(GraphicsShapesTest, OvalIsTracedClockwiseFromItsRightmostPoint) {
    const std::vector<double> box = {0, 0, 160, 90};
    const Axes a = axes(box);
    struct Case {
        double progress;
        std::vector<double> drawnDegrees, blankDegrees;
    };
    // Progress 0.25 ends at 90 degrees, so 88 must be drawn and 135 blank. By symmetry, quarters
    // of an ellipse end at the same points whether measured by angle or by length. Progress above
    // 1 draws the whole oval.
    for (const Case& c :
         {Case{0.25, {2, 45, 88}, {135, 180, 270, 315}}, Case{0.5, {2, 90, 178}, {225, 270, 315}},
          Case{0.75, {2, 90, 180, 268}, {300, 330}}, Case{1.5, {2, 90, 180, 270, 330, 358}, {}}}) {
        SCOPED_TRACE(c.progress);
        const auto raster = Graphics::ovalRaster(box, c.progress, 0, 0, 1, 1);
        ASSERT_TRUE(raster);
        for (double d : c.drawnDegrees) EXPECT_TRUE(isStroke(onOval(raster->image, a, 1, d * pi / 180))) << d;
        // A blank point may still hold some shadow, so the limit is half opacity and not zero.
        for (double d : c.blankDegrees) EXPECT_LT(onOval(raster->image, a, 1, d * pi / 180)[3], 128) << d;
    }
    for (double progress : {0.0, -0.5, std::nan("")})
        EXPECT_FALSE(Graphics::ovalRaster(box, progress, 0, 0, 1, 1)) << progress;
}

TEST(GraphicsShapesTest, MarkerGrowsTheBoxAndRevealsItFromTheLeft) {
    const std::vector<double> box = {100, 50, 300, 80};
    struct Case {
        double progress, x, y, zoom, scale;
        Graphics::Rect want;
    };
    // The box grows by 18 at each side and 10 above and below: 200 wide becomes 236, 30 high
    // becomes 50. Progress is held to 0 to 1 and scales the width only, so 0.5 gives 118 with the
    // left edge unmoved. In the last case x is 2 * (10 + 0.5 * 82) = 102.
    for (const Case& c :
         {Case{0, 0, 0, 1, 1, {82, 40, 0, 50}}, Case{1, 0, 0, 1, 1, {82, 40, 236, 50}},
          Case{0.5, 0, 0, 1, 1, {82, 40, 118, 50}}, Case{3, 0, 0, 1, 1, {82, 40, 236, 50}},
          Case{-1, 0, 0, 1, 1, {82, 40, 0, 50}}, Case{1, 10, 20, 0.5, 2, {102, 80, 236, 50}}}) {
        SCOPED_TRACE(testing::Message() << c.progress << " at " << c.x << "," << c.y << " zoom " << c.zoom);
        const auto rect = Graphics::markerRect(box, c.progress, c.x, c.y, c.zoom, c.scale);
        EXPECT_NEAR(rect.x, c.want.x, 1e-9);
        EXPECT_NEAR(rect.y, c.want.y, 1e-9);
        EXPECT_NEAR(rect.width, c.want.width, 1e-9);
        EXPECT_NEAR(rect.height, c.want.height, 1e-9);
    }
}

TEST(GraphicsShapesTest, BadBoxesAndPlacementsAreRefused) {
    struct Case {
        std::vector<double> box;
        double zoom, scale;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3}, 1, 1, "box must be four numbers x0, y0, x1, y1, not 3"},
        {{}, 1, 1, "box must be four numbers x0, y0, x1, y1, not 0"},
        {{300, 0, 100, 10}, 1, 1, "box must have x0 <= x1 and y0 <= y1, not 300, 0, 100, 10"},
        {{0, 10, 100, 0}, 1, 1, "box must have x0 <= x1 and y0 <= y1"},
        {{0, 0, std::nan(""), 10}, 1, 1, "box holds NaN"},
        {{0, 0, 1e300, 10}, 1, 1, "box holds 1e+300, outside the still picture's coordinates"},
        {{0, 0, 100, 10}, 0, 1, "zoom must be a positive number, not 0"},
        {{0, 0, 100, 10}, 1, -2, "scale must be a positive number, not -2"},
        {{0, 0, 100, 10}, INFINITY, 1, "zoom must be a positive number, not infinity"},
    };
    // Each case runs through both functions, which must give the same message apart from the
    // leading word.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectRefused([&] { (void)Graphics::ovalRaster(c.box, 1, 0, 0, c.zoom, c.scale); },
                      "oval " + c.message);
        expectRefused([&] { (void)Graphics::markerRect(c.box, 1, 0, 0, c.zoom, c.scale); },
                      "marker " + c.message);
    }
    // An oval too large for a raster is refused before any pixel is made, drawn or not.
    for (double progress : {1.0, 0.0})
        expectRefused(
            [&] {
                (void)Graphics::ovalRaster({0, 0, 20000, 100}, progress, 0, 0, 1, 1);
            },
            "the oval highlight would be");
}

TEST(GraphicsShapesTest, TextComesInRisingAndFadesOut) {
    kestrune::edit::TextBlock block;
    block.from = 1;
    block.delay = 0.5;
    block.to = 4;
    const auto eased = [](double p) { return 1 - std::pow(1 - p, 3); };
    struct Case {
        double t;
        Graphics::Motion want;
    };
    // The block starts at 1 + 0.5 = 1.5, rises for 0.3 and fades over its last 0.12. At 1.65 it is
    // halfway in: opacity 0.875, offset 3.5. At 3.94 half the fade is left. The start itself is
    // not hidden, though its opacity is 0, but the end is.
    for (const Case& c : {Case{0.5, {0, 0, true}}, Case{1.2, {0, 0, true}}, Case{1.5, {0, 28, false}},
                          Case{1.65, {eased(0.5), 28 * 0.125, false}}, Case{1.8, {1, 0, false}},
                          Case{2.5, {1, 0, false}}, Case{3.88, {1, 0, false}}, Case{3.94, {0.5, 0, false}},
                          Case{4.0, {0, 0, true}}, Case{9, {0, 0, true}}, Case{std::nan(""), {0, 0, true}}}) {
        SCOPED_TRACE(c.t);
        const auto motion = Graphics::textMotion(block, c.t);
        EXPECT_EQ(motion.hidden, c.want.hidden);
        EXPECT_NEAR(motion.opacity, c.want.opacity, 1e-9);
        EXPECT_NEAR(motion.offset, c.want.offset, 1e-9);
    }
    // Without a delay the block starts at `from`; a block shorter than its fade starts part faded.
    block.delay.reset();
    EXPECT_FALSE(Graphics::textMotion(block, 1.0).hidden);
    block.to = 1.06;
    const auto brief = Graphics::textMotion(block, 1.03);
    // The rise and the fade multiply: 0.03 of 0.3 eases to 0.271, and 0.03 of 0.12 left gives
    // 0.25, so the opacity is about 0.068.
    EXPECT_NEAR(brief.opacity, eased(0.1) * 0.25, 1e-9);
}
