#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/CameraMove.h"
#include "KestruneCore/look/Grounds.h"
#include "tests/core/look/EffectTesting.h"

namespace kestrune {
namespace {

using testing::describe;
using testing::Frame;
using testing::marker;
using testing::near;
using testing::solid;

// Moves act on a 64 × 64 canvas in a document 64 pixels wide (scale 1); the focus is the centre unless a
// test says otherwise.
const ImageRect canvas{0, 0, 64, 64};

EditDocument::Move cameraMoveOf(double from, double to, std::optional<std::vector<double>> zoom,
                        std::optional<std::vector<double>> x = std::nullopt,
                        std::optional<std::vector<double>> y = std::nullopt,
                        std::optional<std::vector<double>> rot = std::nullopt) {
    EditDocument::Move m;
    m.from = from;
    m.to = to;
    m.zoom = std::move(zoom);
    m.x = std::move(x);
    m.y = std::move(y);
    m.rot = std::move(rot);
    m.focus = std::vector<double>{0.5, 0.5};
    return m;
}

EditDocument document(std::vector<EditDocument::Move> moves, std::optional<std::string> background = std::nullopt) {
    EditDocument doc;
    doc.format.width = 64;
    doc.format.height = 64;
    doc.moves = std::move(moves);
    doc.background = std::move(background);
    return doc;
}

Frame moved(const EditDocument& doc, const Image& picture, double t, const GroundSources& sources = {}) {
    return Frame(applyCameraMove(doc, picture, t, canvas, sources), canvas);
}

// ---------------------------------------------------------------------------------------------------------
// Evaluation.

TEST(CameraMoveAt, KeyframesAndEasing) {
    struct Case {
        const char* name;
        std::vector<double> zoom;
        std::optional<std::string> ease;
        double t;  // the move runs from 0 to 2
        double expected;
    };
    const Case cases[] = {
        {"start", {1, 2}, std::nullopt, 0, 1},
        {"middle", {1, 2}, std::nullopt, 1, 1.5},
        {"quarter, in-out by default", {1, 2}, std::nullopt, 0.5, 1 + 4 * 0.25 * 0.25 * 0.25},
        {"near the end", {1, 2}, std::nullopt, 1.998, 2},
        {"linear", {1, 2}, "linear", 0.5, 1.25},
        {"unknown ease is in-out", {1, 2}, "bouncy", 0.5, 1.0625},
        {"in", {1, 2}, "in", 1, 1.125},
        {"three keys, middle", {1, 2, 1}, std::nullopt, 1, 2},
        {"three keys, segment middle", {1, 2, 1}, std::nullopt, 0.5, 1.5},
        {"one key holds at the start", {1.3}, std::nullopt, 0, 1.3},
        {"one key holds at the end", {1.3}, std::nullopt, 1.999, 1.3},
        {"empty list is 1", {}, std::nullopt, 1, 1},
    };
    for (const Case& c : cases) {
        auto m = cameraMoveOf(0, 2, c.zoom);
        m.ease = c.ease;
        const auto value = CameraMove::at({m}, c.t);
        ASSERT_TRUE(value.has_value()) << c.name;
        EXPECT_NEAR(value->zoom, c.expected, 1e-6) << c.name;
    }

    // Pan and rotation keys ease the same way; absent ones are 0.
    const auto m = CameraMove::at({cameraMoveOf(0, 2, std::nullopt, std::vector<double>{0, 0.2}, std::vector<double>{-0.1},
                                        std::vector<double>{0, 90})},
                                  1);
    ASSERT_TRUE(m.has_value());
    EXPECT_DOUBLE_EQ(m->zoom, 1);
    EXPECT_NEAR(m->x, 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(m->y, -0.1);
    EXPECT_NEAR(m->rot, 45, 1e-12);
}

TEST(CameraMoveAt, WindowsOverlapsAndFocus) {
    // Active from ≤ t < to; the last one listed wins.
    const std::vector<EditDocument::Move> moves = {cameraMoveOf(0, 4, std::vector<double>{1.5}),
                                                   cameraMoveOf(1, 2, std::vector<double>{3})};
    EXPECT_DOUBLE_EQ(CameraMove::at(moves, 0.5)->zoom, 1.5);
    EXPECT_DOUBLE_EQ(CameraMove::at(moves, 1)->zoom, 3);
    EXPECT_DOUBLE_EQ(CameraMove::at(moves, 1.999)->zoom, 3);
    EXPECT_DOUBLE_EQ(CameraMove::at(moves, 2)->zoom, 1.5);
    EXPECT_FALSE(CameraMove::at(moves, 4).has_value());
    EXPECT_FALSE(CameraMove::at(moves, -0.1).has_value());
    EXPECT_FALSE(CameraMove::at(moves, NAN).has_value());
    // A move of no length is never active; one shorter than a millisecond still gives finite values.
    EXPECT_FALSE(CameraMove::at({cameraMoveOf(1, 1, std::vector<double>{1, 2})}, 1).has_value());
    const auto brief = CameraMove::at({cameraMoveOf(1, 1.0001, std::vector<double>{1, 2})}, 1.00005);
    ASSERT_TRUE(brief.has_value());
    EXPECT_TRUE(std::isfinite(brief->zoom));
    EXPECT_GE(brief->zoom, 1);
    EXPECT_LE(brief->zoom, 2);

    struct Case {
        std::optional<std::vector<double>> focus;
        double fx, fy;
    };
    const Case cases[] = {{std::nullopt, 0.5, 0.4},
                          {std::vector<double>{0.3}, 0.3, 0.4},
                          {std::vector<double>{}, 0.5, 0.4},
                          {std::vector<double>{0.2, 0.7, 9}, 0.2, 0.7}};
    for (const Case& c : cases) {
        auto m = cameraMoveOf(0, 1, std::vector<double>{2});
        m.focus = c.focus;
        const auto value = CameraMove::at({m}, 0.5);
        EXPECT_DOUBLE_EQ(value->focusX, c.fx);
        EXPECT_DOUBLE_EQ(value->focusY, c.fy);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Applying a move.

TEST(ApplyCameraMove, ZoomAboutTheFocusOverTheMove) {
    // A marker 8 pixels right of the centre moves out with the zoom: 8 × zoom from the centre at the start,
    // middle and end of a move from zoom 1 to 2.
    const Image picture = marker(canvas, 40, 32, 4);
    const EditDocument doc = document({cameraMoveOf(0, 2, std::vector<double>{1, 2})});
    EXPECT_EQ(applyCameraMove(doc, picture, 0, canvas).node(), picture.node());  // zoom 1 changes nothing
    struct Case {
        double t, zoom;
    };
    for (const Case c : {Case{1, 1.5}, Case{1.999, 2}}) {
        const Frame f = moved(doc, picture, c.t);
        const auto at = f.centroid(0, 0.3);
        EXPECT_NEAR(at[0], 32 + 8 * c.zoom, 0.3) << c.t;
        EXPECT_NEAR(at[1], 32, 0.3) << c.t;
        EXPECT_NEAR(f.spanX(0, 0.5), 4 * c.zoom, 1.1) << c.t;
    }
    // No move at the time: the picture as it is.
    EXPECT_EQ(applyCameraMove(doc, picture, 2, canvas).node(), picture.node());
}

TEST(ApplyCameraMove, FocusStaysPut) {
    // Focus a quarter in from the top left: (16, 48) in image space stays, the centre moves away from it.
    auto m = cameraMoveOf(0, 1, std::vector<double>{2});
    m.focus = std::vector<double>{0.25, 0.25};
    const Image picture = solid(0, 1, 0, {30, 30, 4, 4}).composited(marker(canvas, 16, 48, 4));
    const Frame f = moved(document({m}), picture, 0.5);
    EXPECT_TRUE(near(f.at(16, 48), 1, 1, 1)) << describe(f.at(16, 48));
    EXPECT_TRUE(near(f.at(48, 16), 0, 1, 0)) << describe(f.at(48, 16));
    EXPECT_TRUE(near(f.at(40, 24), 0, 0, 0)) << describe(f.at(40, 24));
}

TEST(ApplyCameraMove, PanIsLimitedToKeepTheCanvasCovered) {
    // A red right-hand column marks the picture's edge; a marker sits at (20, 32).
    const Image picture =
        solid(1, 0, 0, {63, 0, 1, 64}).composited(marker(canvas, 20, 32, 4).composited(solid(0, 0, 0.3, canvas)));

    // Zoom 1.2 about the centre and a pan of half the width to the right: limited so that the picture's left
    // edge stays at the canvas's left edge, the picture is scaled by 1.2 from there.
    const Frame right = moved(document({cameraMoveOf(0, 1, std::vector<double>{1.2}, std::vector<double>{0.5})}), picture, 0.5);
    const auto c = right.centroid(1, 0.5);
    EXPECT_NEAR(c[0], 24, 0.3);
    EXPECT_NEAR(c[1], 32, 0.3);

    // The same to the left: the picture's right edge stays at the canvas's right edge, so the red column
    // shows there (1.2 pixels of it) and nowhere else.
    const Frame left = moved(document({cameraMoveOf(0, 1, std::vector<double>{1.2}, std::vector<double>{-0.5})}), picture, 0.5);
    EXPECT_GT(left.at(63, 10)[0], 0.9);
    EXPECT_LT(left.at(61, 10)[0], 0.05);

    // A pan within the zoom's margin is kept: 0.05 of the height downwards moves the marker 3.2 pixels down.
    const Frame down = moved(document({cameraMoveOf(0, 1, std::vector<double>{1.2}, std::nullopt, std::vector<double>{0.05})}),
                             picture, 0.5);
    EXPECT_NEAR(down.centroid(1, 0.5)[1], 32 - 3.2, 0.3);
    EXPECT_NEAR(down.centroid(1, 0.5)[0], 32 + 1.2 * (20 - 32), 0.3);
}

TEST(ApplyCameraMove, RotationIsClockwiseOnScreen) {
    // A marker right of the centre goes below it (y up: to a smaller y); the corners show stretched edges.
    const Image picture = marker(canvas, 44, 32, 4);
    const Frame f = moved(document({cameraMoveOf(0, 1, std::nullopt, std::nullopt, std::nullopt, std::vector<double>{90})}),
                          picture, 0.5);
    const auto c = f.centroid(0, 0.5);
    EXPECT_NEAR(c[0], 32, 0.3);
    EXPECT_NEAR(c[1], 20, 0.3);
    EXPECT_EQ(f.at(0, 0)[3], 1.0);  // covered, not clear
}

TEST(ApplyCameraMove, ZoomOutShowsTheGround) {
    const Image green = solid(0, 1, 0, canvas);
    const auto shrink = cameraMoveOf(0, 1, std::vector<double>{0.5});
    struct Case {
        std::optional<std::string> background;
        double r, g, b;
    };
    const Case cases[] = {{"#ff0000", 1, 0, 0}, {std::nullopt, 0, 0, 0}, {"nonsense", 0, 0, 0}};
    for (const Case& c : cases) {
        const Frame f = moved(document({shrink}, c.background), green, 0.5);
        EXPECT_TRUE(near(f.at(32, 32), 0, 1, 0)) << c.background.value_or("-");
        EXPECT_TRUE(near(f.at(20, 44), 0, 1, 0)) << c.background.value_or("-");
        EXPECT_TRUE(near(f.at(5, 5), c.r, c.g, c.b)) << c.background.value_or("-") << describe(f.at(5, 5));
        EXPECT_TRUE(near(f.at(12, 32), c.r, c.g, c.b)) << c.background.value_or("-");
        EXPECT_EQ(f.at(5, 5)[3], 1.0);
    }

    // "blur": a darkened blurred copy of the picture itself.
    const Image halves = solid(1, 1, 1, {0, 0, 32, 64}).composited(solid(0, 0, 0.05, canvas));
    const Frame blurred = moved(document({shrink}, "blur"), halves, 0.5);
    const double leftGround = blurred.at(1, 32)[0], rightGround = blurred.at(62, 32)[0];
    EXPECT_GT(leftGround, 0.3);
    EXPECT_LT(leftGround, std::exp2(-0.6) + 0.01);
    EXPECT_LT(rightGround, 0.2);
    EXPECT_NEAR(blurred.at(20, 32)[0], 1, 0.02);  // the shrunk picture itself

    // Named fills of the look are asked first.
    GroundSources sources;
    sources.namedGradient = [](const std::string& name, const std::optional<Image>& under, const ImageRect& rect,
                               double, double) -> std::optional<Image> {
        if (name != "sky" || !under) return std::nullopt;
        return Image::colour(ImageColour::linear(0, 0, 1)).cropped(rect);
    };
    EXPECT_TRUE(near(moved(document({shrink}, "sky"), green, 0.5, sources).at(5, 5), 0, 0, 1));

    // A pan downwards moves the shrunk picture down: with y = 0.25 its centre goes from 32 to 16.
    const Image dot = marker(canvas, 32, 32, 8);
    const Frame down = moved(document({cameraMoveOf(0, 1, std::vector<double>{0.5}, std::nullopt, std::vector<double>{0.25})}),
                             dot, 0.5);
    EXPECT_NEAR(down.centroid(0, 0.5)[1], 16, 0.3);
    EXPECT_NEAR(down.centroid(0, 0.5)[0], 32, 0.3);

    // Zoom 0 leaves only the ground.
    const Frame gone = moved(document({cameraMoveOf(0, 1, std::vector<double>{0})}, "#ff0000"), green, 0.5);
    EXPECT_TRUE(near(gone.at(32, 32), 1, 0, 0));
}

}  // namespace
}  // namespace kestrune
