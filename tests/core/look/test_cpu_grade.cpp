#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/Grade.h"
#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/look/GradeFilter.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;

// An opaque BT.709 picture with every code in every channel somewhere: red across, green down, blue
// from a scrambled index, and a band of strong colours and near-blacks.
Bitmap testPicture(int width, int height) {
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            const unsigned i = static_cast<unsigned>(y * width + x);
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
            if (y % 16 == 3) p[0] = 255, p[1] = static_cast<std::uint8_t>(x % 8), p[2] = 250;
            p[3] = 255;
        }
    return b;
}

struct Difference {
    double mean[3] = {0, 0, 0};
    int most[3] = {0, 0, 0};
};

Difference compared(const Bitmap& a, const Bitmap& b) {
    Difference d;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int e = std::abs(int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c]));
                d.mean[c] += e;
                d.most[c] = std::max(d.most[c], e);
            }
    for (double& m : d.mean) m /= static_cast<double>(a.width) * a.height;
    return d;
}

struct Case {
    const char* what;
    edit::Grade grade;
    double vignette = 0;
    double grain = 0;
    double t = 0;
    double scale = 1;
    bool visible = true;  // whether the grade changes the picture more than rounding would
};

edit::Grade grade(std::optional<double> exposure, std::optional<double> contrast, std::optional<double> saturation,
                  std::optional<double> temperature, std::optional<double> tint) {
    edit::Grade g;
    g.exposure = exposure, g.contrast = contrast, g.saturation = saturation, g.temperature = temperature,
    g.tint = tint;
    return g;
}

TEST(CpuGrade, GradesAsTheImageEngineDoesWithinAnEightBitStep) {
    constexpr int width = 96, height = 64;
    const Bitmap picture = testPicture(width, height);
    const auto none = std::nullopt;
    const Case cases[] = {
        {"contrast, saturation, warmer", grade(none, 1.1, 1.15, 0.2, none)},
        {"exposure alone", grade(0.5, none, none, none, none)},
        {"darker, harder", grade(-1, 1.3, none, none, none)},
        {"grey", grade(none, none, 0, none, none)},
        {"contrast and saturation at 1", grade(none, 1, 1, none, none), 0, 0, 0, 1, false},
        {"cooler and magenta", grade(none, none, none, -0.5, 0.3)},
        {"green tint with exposure", grade(0.7, none, none, none, -0.4)},
        {"values far above 1", grade(2.5, 2, 1.6, 0.4, none)},
        {"flattened", grade(none, 0.4, 0.5, none, 0.2)},
        {"vignette alone", {}, 0.3},
        {"strong vignette with contrast", grade(none, 1.2, none, none, none), 1},
        {"grain alone", {}, 0, 0.15, 1.3},
        {"strong grain at half scale", grade(none, none, 1.2, none, none), 0, 0.6, 7.05, 0.5},
        {"grade and finish", grade(0.2, 1.1, 1.15, 0.2, 0.1), 0.3, 0.15, 42.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine: the grade, then the finish, as frame composition applies them.
        Image engine = applyGrade(c.grade, Image::fromBitmap(picture, ColourSpace::bt709), c.scale);
        if (c.vignette > 0) engine = vignette(engine, c.vignette);
        if (c.grain > 0) engine = addGrain(engine, c.grain, c.t, c.scale);
        const Bitmap drawn = imageContext().renderBitmap(engine, {0, 0, width, height}, ColourSpace::bt709);

        const std::optional<CpuGrade> cpu = CpuGrade::of(c.grade);
        ASSERT_TRUE(cpu);
        const CpuGrade finished = cpu->withFinish(c.vignette, c.grain, c.t, c.scale);
        Bitmap graded = picture;
        // In two bands, as threads take them.
        finished.apply(graded.rgba.data(), width * 4, width, height, 0, 22);
        finished.apply(graded.pixel(0, 22), width * 4, width, height, 22, height);

        const Difference d = compared(graded, drawn);
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(d.mean[k], 0.1) << "channel " << k;
            EXPECT_LE(d.most[k], 1) << "channel " << k;
        }
        // The grade did something where it should: the picture itself differs.
        if (c.visible) {
            const Difference change = compared(graded, picture);
            EXPECT_GT(change.mean[0] + change.mean[1] + change.mean[2], 0.5);
        }
        for (std::size_t i = 3; i < graded.rgba.size(); i += 4) ASSERT_EQ(graded.rgba[i], 255);
    }
}

TEST(CpuGrade, ColoursEachValueAsIfAloneWhateverItsNeighbours) {
    // Runs of values that stay in 0 … 1 through contrast and saturation take a shorter curve than runs
    // with larger ones: a value must come out to the bit the same next to bright values (which take the
    // long one) as next to values like itself.
    const auto none = std::nullopt;
    const edit::Grade grades[] = {grade(none, 1.1, 1.15, 0.2, none), grade(-1, 1.3, none, none, none),
                                  grade(2.5, 2, 1.6, 0.4, none), grade(none, 0.4, 0.5, none, 0.2)};
    constexpr int width = 301;
    for (const edit::Grade& g : grades) {
        const std::optional<CpuGrade> cpu = CpuGrade::of(g);
        ASSERT_TRUE(cpu);
        std::vector<float> alone(3 * width), mixed(3 * width);
        for (int i = 0; i < 3 * width; ++i)
            alone[i] = static_cast<float>((static_cast<unsigned>(i) * 2654435761u) >> 8) / 16777216.0f;
        alone[0] = 0, alone[1] = 1, alone[width + 2] = 0.0031308f;
        mixed = alone;
        for (int x = 5; x < width; x += 97) mixed[x] = mixed[width + x] = mixed[2 * width + x] = 30;
        cpu->colour(alone.data(), alone.data() + width, alone.data() + 2 * width, width);
        cpu->colour(mixed.data(), mixed.data() + width, mixed.data() + 2 * width, width);
        for (int i = 0; i < 3 * width; ++i) {
            if ((i % width - 5) % 97 == 0) continue;
            ASSERT_EQ(std::memcmp(&alone[i], &mixed[i], sizeof(float)), 0) << "value " << i;
        }
    }
}

TEST(CpuGrade, OutputsEachValueAsIfAloneWhateverItsNeighbours) {
    // Whole blocks of a row take a quicker root than the values at a row's end: every value must come out
    // as the same code either way, above all the values lying next to the middle between two codes.
    constexpr int count = 1 << 20;
    std::vector<float> r(count), g(count), b(count);
    for (int i = 0; i < count; ++i) {
        const float t = -0.05f + 1.1f * static_cast<float>(i) / count;  // a fine sweep across every code
        r[i] = t;
        g[i] = std::nextafter(t, 2.0f);
        b[i] = static_cast<float>((static_cast<unsigned>(i) * 2654435761u) >> 8) / 16777216.0f;
    }
    r[7] = std::numeric_limits<float>::quiet_NaN(), g[9] = std::numeric_limits<float>::infinity(), b[11] = -1e30f;
    std::vector<std::uint8_t> row(4 * count, 9), alone(4 * count, 9);
    CpuGrade::output(r.data(), g.data(), b.data(), row.data(), count);
    for (int i = 0; i < count; ++i) CpuGrade::output(&r[i], &g[i], &b[i], &alone[4 * i], 1);
    for (int i = 0; i < 4 * count; ++i) ASSERT_EQ(row[i], alone[i]) << "value " << i / 4 << " channel " << i % 4;
}

TEST(CpuGrade, GradesWholeRowsAsItsStagesDoOneAfterAnother) {
    // apply() takes a row from codes to codes 16 pixels at a time (64 where it can) without leaving them in
    // memory between the steps; applyLinear() and output() take the same row through each step in turn.
    // They must agree to the bit at every width (the last pixels of a row that leave fewer than 16 take
    // other loops), with values brought above 1 and above 4.165 next to values that are not, and with the
    // vignette's inner radius and its mirror image across the row.
    struct Look {
        const char* what;
        edit::Grade grade;
        double vignette, grain;
    };
    const auto none = std::nullopt;
    const Look looks[] = {
        {"the look of a render", grade(none, 1.1, 1.15, 0.2, none), 0.3, 0.15},
        {"values far above 1", grade(6, 3, 2.5, none, 0.3), 0.8, 0.5},
        {"exposure, vignette and grain", grade(1, none, none, none, none), 1.5, 0.9},
        {"finish alone", {}, 0.4, 0.2},
        {"flattened and warmer", grade(none, 0.4, 0.5, 0.6, none), 0, 0},
    };
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        const CpuGrade cpu = CpuGrade::of(look.grade)->withFinish(look.vignette, look.grain, 2.4, 1);
        std::vector<int> widths;
        for (int w = 1; w <= 140; ++w) widths.push_back(w);
        widths.insert(widths.end(), {255, 256, 257, 1079, 1080});
        for (int width : widths) {
            SCOPED_TRACE(width);
            const int height = 48, rowFrom = 17, rowTo = 31;  // rows on both sides of the centre
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(4 * width * (rowTo - rowFrom)));
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::uint32_t v = next() >> 8;
                // Runs of bright strong colours among random codes.
                rows[i] = (i / 4 / 23) % 3 == 0 ? static_cast<std::uint8_t>(v % 2 ? 255 - v % 6 : v % 24)
                                                  : static_cast<std::uint8_t>(v);
            }
            std::vector<std::uint8_t> graded = rows, stepByStep = rows;
            cpu.apply(graded.data(), static_cast<std::size_t>(4 * width), width, height, rowFrom, rowTo);
            std::vector<float> r(width), g(width), b(width);
            for (int row = rowFrom; row < rowTo; ++row) {
                std::uint8_t* p = stepByStep.data() + static_cast<std::size_t>(4 * width * (row - rowFrom));
                cpu.applyLinear(p, width, height, row, r.data(), g.data(), b.data());
                CpuGrade::output(r.data(), g.data(), b.data(), p, width);
            }
            for (std::size_t i = 0; i < rows.size(); ++i)
                ASSERT_EQ(graded[i], stepByStep[i]) << "row " << rowFrom + i / 4 / width << " pixel "
                                                    << i / 4 % width << " channel " << i % 4;
        }
    }
}

TEST(CpuGrade, EightPixelsAtATimeGiveTheBytesOfTheStages) {
    // Without 512-bit registers apply() takes a row's steps 8 pixels at a time in one pass, the grain's
    // lattice by permutes: every byte must be what the stages give one after another over the whole row, at
    // widths that leave pixels past the last group, with values above 1 and above 4.165 among ordinary ones,
    // inside the vignette's inner radius and on both sides of the centre, and at grain scales whose lattice
    // cells are narrower than a group and wider, and about a pixel wide.
    if (!CpuGrade::takesEights()) GTEST_SKIP() << "the processor does not take rows 8 pixels at a time";
    struct Look {
        const char* what;
        edit::Grade grade;
        double vignette, grain, scale;
    };
    const auto none = std::nullopt;
    const Look looks[] = {
        {"the look of a render", grade(none, 1.1, 1.15, 0.2, none), 0.3, 0.15, 1},
        {"values far above 1", grade(6, 3, 2.5, none, 0.3), 0.8, 0.5, 1},
        {"exposure and balance, fine grain", grade(1, none, none, -0.4, 0.2), 1.5, 0.9, 0.4},
        {"finish alone, coarse grain", {}, 0.4, 0.2, 3.5},
        // Cells a little over a pixel wide: some groups of 8 span 8 lattice values and others 7.
        {"grain cells about a pixel wide", grade(none, 1.05, none, 0.1, none), 0.2, 0.6, 0.65},
        {"flattened and warmer", grade(none, 0.4, 0.5, 0.6, none), 0, 0, 1},
    };
    std::uint32_t seed = 777;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        const CpuGrade cpu = CpuGrade::of(look.grade)->withFinish(look.vignette, look.grain, 3.1, look.scale);
        for (int width : {1, 7, 8, 9, 23, 64, 71, 255, 1080}) {
            SCOPED_TRACE(width);
            const int height = 40, rowFrom = 12, rowTo = 29;
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(4 * width * (rowTo - rowFrom)));
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::uint32_t v = next() >> 8;
                rows[i] = (i / 4 / 11) % 3 == 0 ? static_cast<std::uint8_t>(v % 2 ? 255 - v % 4 : v % 16)
                                                 : static_cast<std::uint8_t>(v);
            }
            std::vector<std::uint8_t> graded = rows, staged = rows, linear = rows;
            const auto stride = static_cast<std::size_t>(4 * width);
            cpu.apply(graded.data(), stride, width, height, rowFrom, rowTo);
            cpu.applyByStages(staged.data(), stride, width, height, rowFrom, rowTo);
            // The values before the output too, to the bit: those of the two halves, step by step.
            std::vector<float> r(width), g(width), b(width), sr(width), sg(width), sb(width);
            for (int row = rowFrom; row < rowTo; ++row) {
                std::uint8_t* p = linear.data() + static_cast<std::size_t>(4 * width * (row - rowFrom));
                cpu.applyLinear(p, width, height, row, r.data(), g.data(), b.data());
                CpuGrade::decode(p, width, sr.data(), sg.data(), sb.data());
                cpu.colour(sr.data(), sg.data(), sb.data(), width);
                cpu.finish(sr.data(), sg.data(), sb.data(), width, height, row);
                for (int x = 0; x < width; ++x)
                    ASSERT_TRUE(std::memcmp(&r[x], &sr[x], sizeof(float)) == 0 &&
                                std::memcmp(&g[x], &sg[x], sizeof(float)) == 0 &&
                                std::memcmp(&b[x], &sb[x], sizeof(float)) == 0)
                        << "row " << row << " pixel " << x << ": " << r[x] << " " << g[x] << " " << b[x]
                        << " against " << sr[x] << " " << sg[x] << " " << sb[x];
                CpuGrade::output(r.data(), g.data(), b.data(), p, width);
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                ASSERT_EQ(graded[i], staged[i]) << "row " << rowFrom + i / 4 / width << " pixel " << i / 4 % width
                                                << " channel " << i % 4;
                ASSERT_EQ(linear[i], staged[i]) << "linear, row " << rowFrom + i / 4 / width << " pixel "
                                                << i / 4 % width << " channel " << i % 4;
            }
        }
    }
}

TEST(CpuGrade, LeavesToTheEngineTheKnobsItDoesNotDraw) {
    struct Knob {
        const char* what;
        void (*set)(edit::Grade&);
        bool covered;
    };
    const Knob knobs[] = {
        {"nothing", [](edit::Grade&) {}, true},
        {"the colour knobs", [](edit::Grade& g) { g = grade(1, 1.2, 0.8, 0.3, -0.2); }, true},
        {"vignette and grain", [](edit::Grade& g) { g.vignette = 0.5, g.grain = 0.3; }, true},
        {"fade", [](edit::Grade& g) { g.fade = 0.2; }, false},
        {"fade at 0", [](edit::Grade& g) { g.fade = 0; }, true},
        {"blur", [](edit::Grade& g) { g.blur = 2; }, false},
        {"sharpen", [](edit::Grade& g) { g.sharpen = 0.5; }, false},
        {"bloom", [](edit::Grade& g) { g.bloom = 0.5; }, false},
        {"halation", [](edit::Grade& g) { g.halation = 0.5; }, false},
        {"chroma", [](edit::Grade& g) { g.chroma = 0.5; }, false},
        {"tint colour", [](edit::Grade& g) { g.tintColor = "#ff0000", g.tintAmount = 0.4; }, false},
        {"duotone", [](edit::Grade& g) { g.duotone = std::vector<std::string>{"#000033", "#ffeecc"}; }, false},
    };
    for (const Knob& k : knobs) {
        edit::Grade g;
        k.set(g);
        EXPECT_EQ(CpuGrade::covers(g), k.covered) << k.what;
        EXPECT_EQ(CpuGrade::of(g).has_value(), k.covered) << k.what;
    }
    // Nothing to do: the pixels are left as they are.
    const std::optional<CpuGrade> empty = CpuGrade::of({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isIdentity());
    EXPECT_TRUE(empty->withFinish(0, -1, 3, 1).isIdentity());
    EXPECT_FALSE(empty->withFinish(0, 0.1, 3, 1).isIdentity());
    EXPECT_FALSE(CpuGrade::of(grade(std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt))->isIdentity());
}

}  // namespace
}  // namespace kestrune
