// The effects over a finished frame drawn on the processor (the light leak, the RGB split and the glow,
// after the grade and its finish) against the same frame composed by the image engine.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/CpuBlur.h"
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

// An opaque BT.709 picture with broad ramps, a bright block and a dark one (where a glow or a leak shows
// most), strong colours that the grade pushes outside 0 … 1, and fine noise in blue.
Bitmap testPicture(int width, int height) {
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            const unsigned i = static_cast<unsigned>(y * width + x);
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>((i * 2654435761u) >> 26);
            if (y % 24 == 5) p[0] = 255, p[1] = static_cast<std::uint8_t>(x % 8), p[2] = 250;
            if (x > width / 2 && x < width / 2 + 20 && y > 30 && y < 60) p[0] = p[1] = p[2] = 255;
            if (x < 30 && y > height - 50) p[0] = p[1] = p[2] = 4;
            p[3] = 255;
        }
    return b;
}

EditDocument::Effect effect(const char* kind, std::optional<double> amount = std::nullopt,
                            std::optional<std::string> colour = std::nullopt) {
    EditDocument::Effect e{.kind = kind, .from = 0, .to = 10};
    e.amount = amount;
    e.color = colour;
    return e;
}

TEST(GradedEffects, EffectsDrawnOnTheProcessorMatchTheImageEngine) {
    constexpr int width = 120, height = 200;
    struct Case {
        const char* what;
        std::vector<EditDocument::Effect> effects;
        double t = 3;
        double scale = 1;
        bool grade = true;
    };
    const Case cases[] = {
        {"a glow", {effect("glow")}},
        {"a strong glow without a grade", {effect("glow", 2.5)}, 6.5, 1, false},
        {"a glow at half scale (a narrower blur)", {effect("glow", 1.5)}, 2, 0.5},
        {"a glow at a third of the scale", {effect("glow")}, 2, 1.0 / 3},
        {"a leak early in its window", {effect("leak")}, 1},
        {"a strong blue leak late in its window", {effect("leak", 1.5, "#33aaff")}, 8.7},
        {"an RGB split in the middle of its window", {effect("rgb")}, 5},
        {"a slight RGB split between pixels", {effect("rgb", 0.37)}, 0.4},
        {"a leak, a glow on it, then a split", {effect("leak"), effect("glow", 0.8), effect("rgb", 0.5)}, 4},
        {"a split, then a glow", {effect("rgb", 0.6), effect("glow")}, 7.2},
    };
    const Bitmap picture = testPicture(width, height);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        doc.format = {static_cast<int>(std::lround(width / c.scale)), static_cast<int>(std::lround(height / c.scale)), 30};
        if (c.grade) doc.grade = documentGrade();
        doc.effects = c.effects;
        const EditDocument::Grade g = doc.grade.value_or(EditDocument::Grade{});

        // The engine: the grade, its finish, then the effects over the finished frame.
        Image engine = applyGrade(g, Image::fromBitmap(picture, ColourSpace::bt709), c.scale);
        if (g.vignette) engine = vignette(engine, *g.vignette);
        if (g.grain) engine = addGrain(engine, *g.grain, c.t, c.scale);
        engine = applyEffects(doc, engine, c.t, c.scale, false);
        const Bitmap drawn = imageContext().renderBitmap(engine, {0, 0, width, height}, ColourSpace::bt709);

        std::optional<CpuGrade> grade = CpuGrade::of(g);
        ASSERT_TRUE(grade);
        const std::optional<CpuEffects> effects = CpuEffects::at(doc, c.t, c.scale);
        ASSERT_TRUE(effects);
        ASSERT_FALSE(effects->empty());
        const GradedFrame::Look look{grade->withFinish(g.vignette.value_or(0), g.grain.value_or(0), c.t, c.scale),
                                     *effects};
        Bitmap processor = picture;
        GradedFrame::draw(processor.rgba.data(), width, height, static_cast<std::size_t>(width) * 4, look, {});

        // Here they lie within 0.11 on average and one code at most.
        const Difference d = compared(processor, drawn);
        EXPECT_LE(d.mean, 0.25);
        EXPECT_LE(d.most, 2);
        // The effects showed: without them the processor's frame is another picture.
        Bitmap gradedOnly = picture;
        GradedFrame::draw(gradedOnly.rgba.data(), width, height, static_cast<std::size_t>(width) * 4, look.grade, {});
        EXPECT_GT(compared(gradedOnly, drawn).mean, 1.0);
    }
}

// The frame with a glow against the same steps taken one after another over the whole picture: the
// linear light and the effects before the glow, every row of the blur's first level, the blur, then the
// glow and what follows it. The drawn frame works the first level out band by band as its rows come, so
// here pictures of many heights (tiny ones, ones no multiple of the bands' 16 rows) and blurs of both
// kinds of first halving are drawn.
TEST(GradedEffects, AFrameWithAGlowIsTheBlurOfTheWholePicture) {
    const EditDocument::Grade g = documentGrade();
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 2}, {2, 7}, {17, 5}, {16, 16}, {37, 61}, {120, 200}, {64, 1001}, {251, 333}};
    for (const double scale : {2.0, 1.0, 0.5, 0.2}) {
        EditDocument doc;
        doc.effects = {effect("leak"), effect("glow", 1.3), effect("rgb", 0.5)};
        const std::optional<CpuEffects> effects = CpuEffects::at(doc, 4, scale);
        ASSERT_TRUE(effects && effects->glows());
        const GradedFrame::Look look{CpuGrade::of(g)->withFinish(0.4, 0.3, 4, scale), *effects};
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " at " + std::to_string(scale));
            std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 4);
            for (std::size_t i = 0; i < picture.size(); ++i)
                picture[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((i * 2654435761u) >> 24 | (i / 4 % 97 < 9 ? 0xf0 : 0));

            // Step by step.
            const auto n = static_cast<std::size_t>(width), plane = n * static_cast<std::size_t>(height);
            std::vector<float> planes(3 * plane), blurred(3 * n);
            const auto at = [&](int k, int row) { return planes.data() + k * plane + static_cast<std::size_t>(row) * n; };
            for (int row = 0; row < height; ++row) {
                look.grade.applyLinear(picture.data() + static_cast<std::size_t>(row) * n * 4, width, height, row,
                                       at(0, row), at(1, row), at(2, row));
                look.effects.before(at(0, row), at(1, row), at(2, row), width, height, row);
            }
            std::optional<CpuBlur> blur = CpuBlur::of(look.effects.glowSigma(), width, height);
            ASSERT_TRUE(blur);
            blur->halve({at(0, 0), at(1, 0), at(2, 0)}, blur->firstLevelFrom(), blur->firstLevelFrom() + blur->firstLevelRows());
            blur->finish();
            std::vector<std::uint8_t> expected(picture.size(), 255);
            for (int row = 0; row < height; ++row) {
                blur->row(row, blurred.data(), blurred.data() + n, blurred.data() + 2 * n);
                look.effects.after(at(0, row), at(1, row), at(2, row), blurred.data(), width, height, row);
                CpuGrade::output(at(0, row), at(1, row), at(2, row), expected.data() + static_cast<std::size_t>(row) * n * 4, width);
            }

            std::vector<std::uint8_t> drawn = picture;
            GradedFrame::draw(drawn.data(), width, height, n * 4, look, {});
            EXPECT_TRUE(drawn == expected);
        }
    }
}

TEST(GradedEffects, EffectsTheProcessorDoesNotDrawAreLeftToTheEngine) {
    struct Case {
        const char* what;
        std::vector<EditDocument::Effect> effects;
        double scale = 1;
        bool drawn;
    };
    EditDocument::Effect under = effect("leak");
    under.under = true;
    EditDocument::Effect later = effect("shake");
    later.from = 5;
    EditDocument::Effect broken = effect("glow");
    broken.amount = std::nan("");
    const Case cases[] = {
        {"no effects", {}, 1, true},
        {"a leak, a split and a glow", {effect("leak"), effect("rgb"), effect("glow")}, 1, true},
        {"a leak under the cards", {under}, 1, false},
        {"a kind drawn by the engine alone", {effect("shake")}, 1, false},
        {"such a kind not yet begun", {effect("leak"), later}, 1, true},
        {"two glows", {effect("glow"), effect("glow", 0.5)}, 1, false},
        {"a glow too narrow for a pyramid", {effect("glow")}, 0.1, false},
        {"a glow of no amount (the engine draws nothing)", {broken}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditDocument doc;
        doc.format = {120, 200, 30};
        doc.effects = c.effects;
        EXPECT_EQ(CpuEffects::at(doc, 2, c.scale).has_value(), c.drawn);
    }
}

}  // namespace
}  // namespace kestrune
