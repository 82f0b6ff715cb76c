// Frames under a camera move drawn on the processor (the picture read through the move, graded, then the
// finish and the effects on the frame's grid) against the same frames composed by the image engine.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/CameraMove.h"
#include "KestruneCore/look/CpuCamera.h"
#include "KestruneCore/look/CpuEffects.h"
#include "KestruneCore/look/Effects.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/render/GradedFrame.h"
#include "tests/core/image/ImageTesting.h"
#include "tests/core/render/LookTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using namespace testing;

// An opaque BT.709 picture with ramps, hard edges every few pixels (where a read between pixels shows
// most), a bright block, strong colours the grade pushes outside 0 … 1, and fine noise in blue.
Bitmap testPicture(int width, int height) {
    // Width and height must be at least 2, since the ramps divide by width - 1 and height - 1; red
    // then runs from 0 in the first column to 255 in the last. Later writes win where patterns
    // cross.
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            const unsigned i = static_cast<unsigned>(y * width + x);
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            // The unsigned product wraps at 32 bits and the shift keeps its top six, so blue stays
            // in 0 … 63 and jumps by about 40 (modulo 64) from one pixel to the next.
            p[2] = static_cast<std::uint8_t>((i * 2654435761u) >> 26);
            // One pixel thick: rows 5, 18, 31 … and columns 3, 20, 37 …. Green still changes with
            // x, 0 to 7, so even along a row's line a sideways shift changes the codes.
            if (y % 13 == 5 || x % 17 == 3) p[0] = 255, p[1] = static_cast<std::uint8_t>(x % 8), p[2] = 250;
            // Set after the lines so that the block stays solid white; at 120 x 200 it fills
            // columns 61 to 79 and rows 31 to 59.
            if (x > width / 2 && x < width / 2 + 20 && y > 30 && y < 60) p[0] = p[1] = p[2] = 255;
            p[3] = 255;
        }
    return b;
}

EditDocument::Move zoomMove(std::vector<double> zoom, std::optional<std::vector<double>> x = std::nullopt,
                        std::optional<std::vector<double>> y = std::nullopt) {
    // The move spans 0 to 10, so a case with t = 5 lies half way through it and one with 9.97 just
    // before its end.
    EditDocument::Move m{.from = 0, .to = 10};
    m.zoom = std::move(zoom);
    m.x = std::move(x);
    m.y = std::move(y);
    return m;
}

TEST(MovedFrames, FramesUnderACameraMoveDrawnOnTheProcessorMatchTheImageEngine) {
    constexpr int width = 120, height = 200;
    struct Case {
        const char* what;
        EditDocument::Move move;
        double t;
        std::vector<EditDocument::Effect> effects = {};
        double scale = 1;
        std::optional<EditDocument::Grade> grade = documentGrade();
    };
    EditDocument::Move eased = zoomMove({1, 1.6});
    eased.ease = "inOut";
    EditDocument::Move focused = zoomMove({1.3, 2.1});
    focused.focus = std::vector<double>{0.15, 0.9};
    EditDocument::Grade exposed;
    exposed.exposure = 0.7;
    exposed.temperature = -0.4;
    exposed.vignette = 0.5;
    EditDocument::Grade brightened = documentGrade();
    brightened.exposure = 0.6;  // values over 1 before the contrast
    const Case cases[] = {
        {"zooming in, early on", zoomMove({1, 1.15}), 1.5},
        {"zooming in, half way", zoomMove({1, 1.15}), 5},
        {"zooming in, near the end", zoomMove({1, 1.15}), 9.97},
        {"zooming out towards the whole picture", zoomMove({1.5, 1}), 3.3},
        {"an eased zoom, a fractional scale", eased, 6.1},
        {"panning right and up while zoomed", zoomMove({1.25}, std::vector<double>{0, 0.08}, std::vector<double>{0, -0.05}), 7},
        {"a pan held at the picture's edge", zoomMove({1.1}, std::vector<double>{0, 0.4}), 8},
        {"about a focus near a corner", focused, 4.4},
        {"with an RGB split over it", zoomMove({1, 1.15}), 4, {{.kind = "rgb", .from = 0, .to = 10}}},
        {"with a split between pixels and a leak", zoomMove({1.07}), 2,
         {{.kind = "leak", .from = 0, .to = 10}, {.kind = "rgb", .from = 0, .to = 10, .amount = 0.37}}},
        {"at half scale", zoomMove({1, 1.3}), 6, {}, 0.5},
        {"exposure and balance without contrast", zoomMove({1.2}), 1, {}, 1, exposed},
        {"exposure lifting values over 1 before the contrast", zoomMove({1.35}), 2, {}, 1, brightened},
        {"no grade at all", zoomMove({1, 1.4}), 5, {}, 1, std::nullopt},
    };
    const Bitmap picture = testPicture(width, height);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        // The drawn frame stays 120 x 200 in each case; the scale changes the document it stands
        // for, so 0.5 gives a format of 240 x 400.
        doc.format = {static_cast<int>(std::lround(width / c.scale)), static_cast<int>(std::lround(height / c.scale)), 30};
        doc.grade = c.grade;
        doc.effects = c.effects;
        doc.moves = {c.move};
        // A document without a grade still yields a default Grade here, so both drawings run
        // through the same calls while doc.grade itself stays empty.
        const EditDocument::Grade g = doc.grade.value_or(EditDocument::Grade{});
        const ImageRect canvas{0, 0, width, height};

        // The engine: the grade, the move, its finish, then the effects over the finished frame.
        Image engine = applyGrade(g, Image::fromBitmap(picture, ColourSpace::bt709), c.scale);
        engine = applyCameraMove(doc, engine, c.t, canvas);
        // The finish follows the move so that it lies on the frame's own grid and is not magnified
        // with the picture.
        if (g.vignette) engine = vignette(engine, *g.vignette);
        if (g.grain) engine = addGrain(engine, *g.grain, c.t, c.scale);
        engine = applyEffects(doc, engine, c.t, c.scale, false);
        const Bitmap drawn = imageContext().renderBitmap(engine, {0, 0, width, height}, ColourSpace::bt709);

        // Each optional is asserted before it is dereferenced below; a failing ASSERT returns from
        // the test, so the cases after it do not run.
        const std::optional<CpuGrade> grade = CpuGrade::of(g);
        ASSERT_TRUE(grade);
        const std::optional<CpuEffects> effects = CpuEffects::at(doc, c.t, c.scale);
        ASSERT_TRUE(effects);
        const std::optional<CameraMove> at = CameraMove::at(doc.moves, c.t);
        ASSERT_TRUE(at);
        GradedFrame::Look look{grade->withFinish(g.vignette.value_or(0), g.grain.value_or(0), c.t, c.scale), *effects,
                               CpuCamera::of(*at, width, height)};
        // CpuCamera::of gives nothing for a move it does not draw, and the look would then hold no
        // move; this stops the case before an unmoved frame is compared.
        ASSERT_TRUE(look.move);
        // The drawing writes over the pixels it is given, so it works on a copy and the picture
        // stays whole for the next one.
        Bitmap processor = picture;
        GradedFrame::draw(processor.rgba.data(), width, height, static_cast<std::size_t>(width) * 4, look, {});

        const Difference d = compared(processor, drawn);
        // Here they lie within 0.03 on average (0 without an effect) and one code at most.
        EXPECT_LE(d.mean, 0.5);
        EXPECT_LE(d.most, 2);
        // The move showed: the frame graded where it stands is another picture.
        look.move.reset();
        Bitmap unmoved = picture;
        GradedFrame::draw(unmoved.rgba.data(), width, height, static_cast<std::size_t>(width) * 4, look, {});
        // This lower bound lies above the 0.5 allowed to the moved frame, so no single picture can
        // meet both: a drawing that ignored the move would fail one of them.
        EXPECT_GT(compared(unmoved, drawn).mean, 1.0);
    }
}

TEST(MovedFrames, MovesTheProcessorDoesNotDrawAreLeftToTheEngine) {
    struct Case {
        const char* what;
        CameraMove move;
        bool drawn;
    };
    // Ordered comparisons with NaN are false, so a range check that only rejects values too small
    // or too large would let it through; zoom and focusX are each tried alone.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"a zoom in", {.zoom = 1.2}, true},
        {"a pan at zoom 1 (held still by the picture's edges)", {.x = 0.1}, true},
        {"a zoom out over the ground", {.zoom = 0.9}, false},
        {"a rotation", {.zoom = 1.2, .rot = 3}, false},
        {"no move at all", {}, false},
        {"a zoom that is not a number", {.zoom = nan}, false},
        {"a focus that is not a number", {.zoom = 1.2, .focusX = nan}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pan at zoom 1 and the empty move differ only in x, yet the first must yield a camera
        // and the second none.
        EXPECT_EQ(CpuCamera::of(c.move, 120, 200).has_value(), c.drawn);
    }
    EXPECT_FALSE(CpuCamera::of({.zoom = 1.2}, 0, 200));
}

}  // namespace
}  // namespace kestrune
