#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/Grounds.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using testing::pixelAt;
using Pixel = std::array<double, 4>;  // linear straight colour, alpha

double linear(std::uint8_t code) { return decodeToLinear(ColourSpace::sRGB, code / 255.0); }
double srgb(double v) { return decodeToLinear(ColourSpace::sRGB, v); }

Bitmap render(const Image& image, const ImageRect& rect) {
    return imageContext().renderBitmap(image, rect, ColourSpace::sRGB);
}

Pixel at(const Bitmap& b, int x, int y) {
    const auto* p = pixelAt(b, x, y);
    return {linear(p[0]), linear(p[1]), linear(p[2]), p[3] / 255.0};
}

Image solid(double r, double g, double b, const ImageRect& rect) {
    return Image::colour(ImageColour::linear(r, g, b)).cropped(rect);
}

struct Mean {
    Pixel mean{};
    double deviation = 0;  // of the green channel
};

Mean mean(const Bitmap& b) {
    Mean m;
    double squares = 0;
    const int n = b.width * b.height;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const Pixel p = at(b, x, y);
            for (int i = 0; i < 4; ++i) m.mean[i] += p[i] / n;
            squares += p[1] * p[1] / n;
        }
    m.deviation = std::sqrt(std::max(squares - m.mean[1] * m.mean[1], 0.0));
    return m;
}

const ImageRect rect{0, 0, 64, 64};

TEST(FrameGround, BackgroundsByName) {
    // No background and no pattern: black over the whole rect.
    const Image plain = frameGround(std::nullopt, std::nullopt, std::nullopt, std::nullopt, rect, 1, 0);
    EXPECT_EQ(plain.extent(), rect);
    const Mean black = mean(render(plain, rect));
    EXPECT_NEAR(black.mean[0], 0, 1e-9);
    EXPECT_NEAR(black.mean[3], 1, 1e-9);

    struct Case {
        const char* name;
        Pixel expected;
    };
    const Case cases[] = {
        {"#336699", {srgb(0x33 / 255.0), srgb(0x66 / 255.0), srgb(0x99 / 255.0), 1}},
        {"white", {1, 1, 1, 1}},
        {"black", {0, 0, 0, 1}},
        {"not a colour", {0, 0, 0, 1}},
        {"rgba(255,0,0,0.5)", {1, 0, 0, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixel p = at(render(frameGround(c.name, std::nullopt, std::nullopt, std::nullopt, rect, 1, 0), rect), 10, 10);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], c.expected[i], 0.005);
    }
}

TEST(FrameGround, NamedFillsComeFirst) {
    GroundSources sources;
    sources.namedGradient = [](const std::string& name, const std::optional<Image>&, const ImageRect& r, double,
                               double) -> std::optional<Image> {
        if (name == "paper" || name == "gradient:#00ff00,#00ff00") return solid(0, 1, 0, r);
        return std::nullopt;
    };
    for (const char* name : {"paper", "gradient:#00ff00,#00ff00"}) {
        const Pixel p = at(render(frameGround(name, std::nullopt, std::nullopt, std::nullopt, rect, 1, 0, sources), rect), 5, 5);
        EXPECT_NEAR(p[1], 1, 0.005);
        EXPECT_NEAR(p[0], 0, 0.005);
    }
    // A name the fills do not know goes on to the ground names and colours.
    const Pixel p = at(render(frameGround("#ff0000", std::nullopt, std::nullopt, std::nullopt, rect, 1, 0, sources), rect), 5, 5);
    EXPECT_NEAR(p[0], 1, 0.005);
}

TEST(FrameGround, BlurredDarkenedSource) {
    // White on the right half: far from the edge the ground is the white darkened by 0.6 stops.
    const Image source = solid(1, 1, 1, {32, 0, 96, 64}).composited(solid(0, 0, 0, {0, 0, 128, 64}));
    const ImageRect wide{0, 0, 128, 64};
    const Bitmap b = render(frameGround("blur", std::nullopt, std::nullopt, source, wide, 0.25, 0), wide);
    EXPECT_NEAR(at(b, 120, 30)[0], std::exp2(-0.6), 0.02);
    EXPECT_NEAR(at(b, 2, 30)[0], 0, 0.02);
    // Soft across the edge (sigma 10 px): half-way at the edge, a visible ramp 5 px off it.
    EXPECT_NEAR(at(b, 32, 30)[0], 0.5 * std::exp2(-0.6), 0.04);
    EXPECT_GT(at(b, 37, 30)[0], at(b, 34, 30)[0] + 0.03);
    // Without a source the blurred ground is black.
    EXPECT_NEAR(mean(render(frameGround("blur", std::nullopt, std::nullopt, std::nullopt, rect, 1, 0), rect)).mean[0], 0,
                1e-9);
}

TEST(FrameGround, PaperAndNewsprintGrounds) {
    const Bitmap paper = render(frameGround("paper", std::nullopt, std::nullopt, std::nullopt, rect, 1, 0), rect);
    const Mean m = mean(paper);
    EXPECT_NEAR(m.mean[0], srgb(0.95), 0.02);
    EXPECT_NEAR(m.mean[1], srgb(0.93), 0.02);
    EXPECT_NEAR(m.mean[2], srgb(0.88), 0.02);
    EXPECT_GT(m.deviation, 0.005);  // grainy
    // The grain is still: the same at every time.
    EXPECT_EQ(render(frameGround("paper", std::nullopt, std::nullopt, std::nullopt, rect, 1, 7.3), rect).rgba, paper.rgba);

    // The newsprint ground is the page of `sources`; without one the bare newsprint paper.
    const Mean bare = mean(render(frameGround("newsprint", std::nullopt, std::nullopt, std::nullopt, rect, 1, 0), rect));
    EXPECT_NEAR(bare.mean[0], srgb(0.93), 0.02);
    EXPECT_NEAR(bare.mean[2], srgb(0.86), 0.02);
    GroundSources sources;
    sources.newsprint = [](const ImageRect& r, double) { return solid(0, 0, 1, r); };
    EXPECT_NEAR(at(render(frameGround("newsprint", std::nullopt, std::nullopt, std::nullopt, rect, 1, 0, sources), rect), 3, 3)[2],
                1, 0.005);
}

// The coverage of a drawn pattern in black at alpha 0.12 over white, from a pixel's value.
double coverage(const Pixel& p) { return (1 - p[0]) / 0.12; }

TEST(FrameGround, LinesEveryScaledSpacing) {
    // A column through a 1080 × 1920 ground at scale 1: 30 lines, y = 0, 64, …, 1856, each 2 px tall.
    const ImageRect canvas{0, 0, 1080, 1920};
    const Image lines = frameGround("white", "lines", std::nullopt, std::nullopt, canvas, 1, 0);
    const Bitmap column = render(lines, {500, 0, 1, 1920});
    int count = 0;
    for (int y = 0; y < 1920; ++y) {
        const double c = coverage(at(column, 0, y));
        const bool onLine = y % 64 < 2;
        EXPECT_NEAR(c, onLine ? 1 : 0, 0.05) << "row " << y;
        if (y % 64 == 0 && c > 0.5) ++count;
    }
    EXPECT_EQ(count, 30);

    // At scale 0.5: 32 px apart and 1.2 px tall (not 1): one full row and a fifth of the next.
    const Bitmap half = render(frameGround("white", "lines", std::nullopt, std::nullopt, rect, 0.5, 0), rect);
    for (int y : {0, 32}) {
        EXPECT_NEAR(coverage(at(half, 10, y)), 1, 0.05);
        EXPECT_NEAR(coverage(at(half, 10, y + 1)), 0.2, 0.06);
        EXPECT_NEAR(coverage(at(half, 10, y + 2)), 0, 0.03);
    }
}

TEST(FrameGround, GridAndDots) {
    const ImageRect area{0, 0, 160, 160};
    const Bitmap grid = render(frameGround("white", "grid", std::nullopt, std::nullopt, area, 1, 0), area);
    EXPECT_NEAR(coverage(at(grid, 0, 30)), 1, 0.05);    // vertical line at x = 0
    EXPECT_NEAR(coverage(at(grid, 65, 30)), 1, 0.05);   // and at x = 64
    EXPECT_NEAR(coverage(at(grid, 30, 129)), 1, 0.05);  // horizontal line at y = 128
    EXPECT_NEAR(coverage(at(grid, 30, 30)), 0, 0.03);
    EXPECT_NEAR(coverage(at(grid, 64, 64)), 1, 0.05);   // crossings are not darkened twice

    const Bitmap dots = render(frameGround("white", "dots", std::nullopt, std::nullopt, area, 1, 0), area);
    for (int y = 32; y < 35; ++y)
        for (int x = 32; x < 35; ++x) EXPECT_NEAR(coverage(at(dots, x, y)), 1, 0.05);  // first square at (32, 32)
    EXPECT_NEAR(coverage(at(dots, 31, 33)), 0, 0.03);
    EXPECT_NEAR(coverage(at(dots, 35, 33)), 0, 0.03);
    EXPECT_NEAR(coverage(at(dots, 33, 35)), 0, 0.03);
    EXPECT_NEAR(coverage(at(dots, 97, 97)), 1, 0.05);  // the next ones 64 px on
    EXPECT_NEAR(coverage(at(dots, 97, 33)), 1, 0.05);
    EXPECT_NEAR(coverage(at(dots, 64, 64)), 0, 0.03);
    // Dots cover 9 px in every 64 × 64 cell.
    const Mean m = mean(render(frameGround("white", "dots", std::nullopt, std::nullopt, {0, 0, 128, 128}, 1, 0),
                               {0, 0, 128, 128}));
    EXPECT_NEAR(coverage(m.mean), 9.0 / 4096, 0.001);
}

TEST(FrameGround, PatternColoursAndOtherNames) {
    // A colour with its own alpha keeps it.
    const Bitmap red = render(frameGround("white", "lines", "#ff000080", std::nullopt, rect, 1, 0), rect);
    const Pixel onLine = at(red, 10, 0);
    EXPECT_NEAR(onLine[1], 1 - 128 / 255.0, 0.01);
    EXPECT_NEAR(onLine[0], 1, 0.005);
    // An unreadable colour falls back to black at 0.12.
    EXPECT_NEAR(coverage(at(render(frameGround("white", "lines", "nope", std::nullopt, rect, 1, 0), rect), 10, 0)), 1,
                0.05);
    // "none" and unknown patterns leave the ground.
    const Bitmap white = render(frameGround("white", std::nullopt, std::nullopt, std::nullopt, rect, 1, 0), rect);
    for (const char* name : {"none", "zigzag"})
        EXPECT_EQ(render(frameGround("white", name, std::nullopt, std::nullopt, rect, 1, 0), rect).rgba, white.rgba);
    // A textured pattern is the pattern colour cut by its mask.
    GroundSources sources;
    sources.textureMask = [](const std::string& name, const ImageRect& r, double) -> std::optional<Image> {
        if (name != "hatch") return std::nullopt;
        return solid(1, 1, 1, {0, 0, r.width / 2, r.height});
    };
    const Bitmap hatch = render(frameGround("white", "hatch", "#0000ff", std::nullopt, rect, 1, 0, sources), rect);
    EXPECT_NEAR(at(hatch, 10, 20)[0], 0, 0.005);
    EXPECT_NEAR(at(hatch, 10, 20)[2], 1, 0.005);
    EXPECT_NEAR(at(hatch, 50, 20)[0], 1, 0.005);
}

// A 100 × 120 picture of one colour, for the frame styles.
const ImageRect picture{0, 0, 100, 120};
Image photo() { return solid(0.1, 0.5, 0.2, picture); }

bool isPhoto(const Pixel& p) { return std::abs(p[0] - 0.1) < 0.01 && std::abs(p[1] - 0.5) < 0.01; }

TEST(FrameStyle, PolaroidWindowAndBand) {
    // m = 7, band 15.4: the window is (7, 22.4, 86, 90.6), so k = 90.6 / 120 and the print covers
    // (12.25, 22.4) to (87.75, 113).
    const Image framed = frameStyle(photo(), "polaroid", std::nullopt, std::nullopt, 1);
    EXPECT_EQ(framed.extent(), picture);
    const Bitmap b = render(framed, picture);
    for (auto [x, y] : {std::pair{50, 60}, {14, 60}, {85, 60}, {50, 24}, {50, 111}}) EXPECT_TRUE(isPhoto(at(b, x, y)));
    for (auto [x, y] : {std::pair{11, 60}, {88, 60}, {50, 114}, {50, 21}}) EXPECT_FALSE(isPhoto(at(b, x, y)));
    // White mat in the band and at the sides; the shadow (sigma 14, 8 px down) darkens it just below the print.
    const Pixel band = at(b, 50, 5);
    EXPECT_GT(band[0], 0.8);
    EXPECT_NEAR(band[0], band[2], 0.01);
    EXPECT_GT(at(b, 0, 119)[0], 0.95);
    EXPECT_LT(at(b, 50, 19)[0], band[0] - 0.05);
}

TEST(FrameStyle, MatsMarginsAndStyles) {
    // amount 0: the window is the whole picture.
    EXPECT_EQ(render(frameStyle(photo(), "film", 0.0, std::nullopt, 1), picture).rgba, render(photo(), picture).rgba);

    // Film: a dark mat, margin 5 % of the width (print from x = 5 to 95).
    const Bitmap film = render(frameStyle(photo(), "film", std::nullopt, std::nullopt, 0.1), picture);
    EXPECT_NEAR(at(film, 1, 1)[0], srgb(0.06), 0.002);
    EXPECT_TRUE(isPhoto(at(film, 50, 60)));
    EXPECT_TRUE(isPhoto(at(film, 6, 60)));
    EXPECT_FALSE(isPhoto(at(film, 4, 60)));

    // Other names: white mat, margin 0.05 W, nothing else.
    const Bitmap other = render(frameStyle(photo(), "museum", std::nullopt, std::nullopt, 0.1), picture);
    EXPECT_GT(at(other, 1, 118)[0], 0.98);
    EXPECT_TRUE(isPhoto(at(other, 6, 60)));
    EXPECT_FALSE(isPhoto(at(other, 4, 60)));

    // A colour string sets the mat.
    const Pixel green = at(render(frameStyle(photo(), "polaroid", std::nullopt, "#00ff00", 0.1), picture), 50, 5);
    EXPECT_NEAR(green[1], 1, 0.01);
    EXPECT_LT(green[0], 0.005);

    // Rounded: m = 4, window (4, 4, 92, 112), k = 0.92: the print covers (4, 4.8) to (96, 115.2), corners of
    // radius 9 at scale 0.25 — cut to the mat at the corner, whole along the edges.
    const Bitmap rounded = render(frameStyle(photo(), "rounded", std::nullopt, std::nullopt, 0.25), picture);
    EXPECT_FALSE(isPhoto(at(rounded, 4, 5)));
    EXPECT_TRUE(isPhoto(at(rounded, 5, 60)));
    EXPECT_TRUE(isPhoto(at(rounded, 8, 10)));
    EXPECT_NEAR(at(rounded, 4, 5)[0], srgb(0.06), 0.01);

    // Paper: a grainy warm mat.
    const Mean paper = mean(render(frameStyle(photo(), "paper", std::nullopt, std::nullopt, 0.1), {0, 116, 100, 4}));
    EXPECT_NEAR(paper.mean[0], srgb(0.95), 0.02);
    EXPECT_NEAR(paper.mean[2], srgb(0.88), 0.02);
    EXPECT_GT(paper.deviation, 0.003);

    // Tape: the print turned counter-clockwise about the centre (0.02 rad), the mat still in the corners.
    const Bitmap tape = render(frameStyle(photo(), "tape", std::nullopt, std::nullopt, 0.1), picture);
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 119}, {99, 119}}) EXPECT_GT(at(tape, x, y)[0], 0.97);
    EXPECT_TRUE(isPhoto(at(tape, 50, 60)));
    // The print's right edge (x = 95 untilted) moves right near the bottom and left near the top.
    EXPECT_LT(at(tape, 95, 12)[0], at(other, 95, 12)[0] - 0.3);
    EXPECT_GT(at(tape, 94, 108)[0], at(other, 94, 108)[0] + 0.3);
}

}  // namespace
}  // namespace kestrune
