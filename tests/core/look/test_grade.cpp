#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "KestruneCore/document/Grade.h"
#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/look/GradeKernels.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using testing::pixelAt;
using Pixel = std::array<double, 4>;  // linear straight colour and alpha

double linear(std::uint8_t code) { return decodeToLinear(ColourSpace::sRGB, code / 255.0); }

Pixel at(const Bitmap& b, int x, int y) {
    const auto* p = pixelAt(b, x, y);
    return {linear(p[0]), linear(p[1]), linear(p[2]), p[3] / 255.0};
}

Bitmap render(const Image& image, const ImageRect& rect) {
    return imageContext().renderBitmap(image, rect, ColourSpace::sRGB);
}

Pixel pixel(const Image& image, int x, int y) { return at(render(image, {double(x), double(y), 1, 1}), 0, 0); }

Image solid(double r, double g, double b, const ImageRect& rect = {0, 0, 16, 16}) {
    return Image::colour(ImageColour::linear(r, g, b)).cropped(rect);
}

// Four patches of 8×8 (sRGB codes): dark red, mid grey, light blue-green, near white.
Image patches() {
    Bitmap b(16, 16);
    const std::uint8_t colours[4][3] = {{120, 30, 40}, {128, 128, 128}, {90, 200, 180}, {235, 235, 230}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const auto& c = colours[(y / 8) * 2 + x / 8];
            auto* p = b.pixel(x, y);
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return Image::fromBitmap(b, ColourSpace::sRGB);
}

// Black on the left half, white on the right half of a 64 × 8 strip.
Image edge() { return solid(1, 1, 1, {32, 0, 32, 8}).composited(solid(0, 0, 0, {0, 0, 64, 8})); }

int maxDifference(const Bitmap& a, const Bitmap& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

TEST(Grade, NeutralKnobsLeaveThePicture) {
    const Image input = patches();
    const ImageRect all{0, 0, 16, 16};
    const Bitmap original = render(input, all);
    edit::Grade empty;
    const Image emptyGraded = applyGrade(empty, input, 1);
    EXPECT_EQ(emptyGraded.extent(), input.extent());
    EXPECT_EQ(render(emptyGraded, all).rgba, original.rgba);

    struct Case {
        const char* name;
        std::function<void(edit::Grade&)> set;
    };
    const Case cases[] = {
        {"contrast and saturation 1", [](edit::Grade& g) { g.contrast = 1, g.saturation = 1; }},
        {"exposure 0", [](edit::Grade& g) { g.exposure = 0; }},
        {"temperature 0, tint 0", [](edit::Grade& g) { g.temperature = 0, g.tint = 0; }},
        {"negative fade", [](edit::Grade& g) { g.fade = -0.5; }},
        {"negative blur", [](edit::Grade& g) { g.blur = -3; }},
        {"negative sharpen", [](edit::Grade& g) { g.sharpen = -1; }},
        {"negative bloom", [](edit::Grade& g) { g.bloom = -1; }},
        {"negative halation", [](edit::Grade& g) { g.halation = -1; }},
        {"negative chroma", [](edit::Grade& g) { g.chroma = -1; }},
        {"tint colour without amount", [](edit::Grade& g) { g.tintColor = "#ff0000", g.tintAmount = -1; }},
        {"tint amount without readable colour", [](edit::Grade& g) { g.tintColor = "nope", g.tintAmount = 1; }},
        {"duotone of one colour", [](edit::Grade& g) { g.duotone = std::vector<std::string>{"#000000"}; }},
        {"duotone of three colours",
         [](edit::Grade& g) { g.duotone = std::vector<std::string>{"#000000", "#ffffff", "#ff0000"}; }},
        {"duotone with an unreadable colour",
         [](edit::Grade& g) { g.duotone = std::vector<std::string>{"#000000", "blue"}; }},
        {"vignette and grain (not the grade's)", [](edit::Grade& g) { g.vignette = 1, g.grain = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit::Grade grade;
        c.set(grade);
        const Image graded = applyGrade(grade, input, 1);
        EXPECT_EQ(graded.extent(), input.extent());
        EXPECT_LE(maxDifference(render(graded, all), original), 1);
    }
}

TEST(Grade, EachKnobMovesTheColourTheRightWay) {
    const Image grey = solid(0.2, 0.2, 0.2);
    const Image white = solid(1, 1, 1);
    const Image black = solid(0, 0, 0);
    auto graded = [](const Image& image, const std::function<void(edit::Grade&)>& set, double scale = 1) {
        edit::Grade g;
        set(g);
        return applyGrade(g, image, scale);
    };

    // Exposure: stops of linear light.
    EXPECT_NEAR(pixel(graded(grey, [](auto& g) { g.exposure = 1; }), 4, 4)[0], 0.4, 0.01);
    EXPECT_NEAR(pixel(graded(grey, [](auto& g) { g.exposure = -1; }), 4, 4)[0], 0.1, 0.005);

    // Contrast spreads sRGB-encoded values about 0.5: 0.7 → 0.8 and 0.3 → 0.2 at 1.5.
    const auto encodedGrey = [](double v) { return decodeToLinear(ColourSpace::sRGB, v); };
    const Image light = solid(encodedGrey(0.7), encodedGrey(0.7), encodedGrey(0.7));
    const Image dark = solid(encodedGrey(0.3), encodedGrey(0.3), encodedGrey(0.3));
    const auto c15 = [](auto& g) { g.contrast = 1.5; };
    EXPECT_NEAR(encodeFromLinear(ColourSpace::sRGB, pixel(graded(light, c15), 2, 2)[0]), 0.8, 0.006);
    EXPECT_NEAR(encodeFromLinear(ColourSpace::sRGB, pixel(graded(dark, c15), 2, 2)[0]), 0.2, 0.006);

    // Saturation: 0 gives grey, 2 pushes the channels apart.
    const Image muted = solid(0.5, 0.3, 0.2);
    const auto grey0 = pixel(graded(muted, [](auto& g) { g.saturation = 0; }), 2, 2);
    EXPECT_NEAR(grey0[0], grey0[1], 0.005);
    EXPECT_NEAR(grey0[1], grey0[2], 0.005);
    const auto vivid = pixel(graded(muted, [](auto& g) { g.saturation = 2; }), 2, 2);
    EXPECT_GT(vivid[0] - vivid[2], (0.5 - 0.2) * 1.3);

    // Temperature: warmer (red up against blue) above 0, cooler below; tint: magenta above 0.
    const Image midGrey = solid(0.3, 0.3, 0.3);
    const auto warm = pixel(graded(midGrey, [](auto& g) { g.temperature = 1; }), 2, 2);
    const auto cool = pixel(graded(midGrey, [](auto& g) { g.temperature = -1; }), 2, 2);
    EXPECT_GT(warm[0] / warm[2], 1.1);
    EXPECT_LT(warm[0] / warm[2], 3);
    EXPECT_LT(cool[0] / cool[2], 1 / 1.1);
    const auto magenta = pixel(graded(midGrey, [](auto& g) { g.tint = 1; }), 2, 2);
    EXPECT_LT(magenta[1], magenta[0] * 0.95);
    EXPECT_LT(magenta[1], magenta[2] * 0.95);
    const auto slight = pixel(graded(midGrey, [](auto& g) { g.tint = 0.5; }), 2, 2);  // applied without temperature
    EXPECT_LT(slight[1], slight[0]);
    EXPECT_GT(slight[1], magenta[1]);

    // Duotone: black to the first colour, white to the second, grey in between.
    const auto duo = [](auto& g) { g.duotone = std::vector<std::string>{"#000080", "#ffff00"}; };
    const auto low = pixel(graded(black, duo), 2, 2);
    const auto high = pixel(graded(white, duo), 2, 2);
    EXPECT_NEAR(low[2], linear(0x80), 0.01);
    EXPECT_NEAR(low[0], 0, 0.005);
    EXPECT_NEAR(high[0], 1, 0.005);
    EXPECT_NEAR(high[2], 0, 0.005);
    const auto middle = pixel(graded(grey, duo), 2, 2);
    EXPECT_NEAR(middle[0], 0.2, 0.01);  // luma 0.2 of the ramp from (0, 0, b) to (1, 1, 0)
    EXPECT_NEAR(middle[2], 0.8 * linear(0x80), 0.01);

    // Tint colour: the picture multiplied by the colour and lifted by 0.08; half of it at amount 0.5.
    const auto tinted = pixel(graded(white, [](auto& g) { g.tintColor = "#ff0000", g.tintAmount = 1; }), 2, 2);
    EXPECT_NEAR(tinted[1], 0.08, 0.005);
    EXPECT_NEAR(tinted[0], 1, 0.005);
    const auto halfTinted = pixel(graded(white, [](auto& g) { g.tintColor = "#ff0000", g.tintAmount = 0.5; }), 2, 2);
    EXPECT_NEAR(halfTinted[1], 0.54, 0.01);

    // Fade lifts blacks towards a blue grey; fade 1 is the flat field, alpha kept.
    const auto faded = pixel(graded(black, [](auto& g) { g.fade = 0.5; }), 2, 2);
    EXPECT_NEAR(faded[0], 0.45, 0.01);
    EXPECT_NEAR(faded[2], 0.475, 0.01);
    const Image halfClear = solid(0.2, 0.6, 0.1).withOpacity(0.5);
    const auto flat = pixel(graded(halfClear, [](auto& g) { g.fade = 1; }), 2, 2);
    EXPECT_NEAR(flat[3], 0.5, 1.0 / 255);
}

TEST(Grade, BlurSigmaFollowsTheScale) {
    // An edge blurred with sigma σ is Φ(d/σ) at d pixels from the edge: Φ(1) = 0.841, Φ(0.5) = 0.691.
    const Image strip = edge();
    auto blurredAt = [&](double blur, double scale, int x) {
        edit::Grade g;
        g.blur = blur;
        return pixel(applyGrade(g, strip, scale), x, 4)[0];
    };
    EXPECT_NEAR(blurredAt(10, 0.5, 32 + 5 - 1), 0.81, 0.04);  // pixel centre 4.5 px from the edge, σ 5: Φ(0.9)
    EXPECT_NEAR(blurredAt(10, 1, 32 + 5 - 1), 0.67, 0.04);     // σ 10: Φ(0.45)
    EXPECT_NEAR(blurredAt(10, 0.5, 32 - 5), 1 - 0.81, 0.04);
}

TEST(Grade, SharpenBloomHalationAndChromaAroundAnEdge) {
    const Image strip = solid(0.6, 0.6, 0.6, {32, 0, 32, 8}).composited(solid(0.15, 0.15, 0.15, {0, 0, 64, 8}));
    const ImageRect all{0, 0, 64, 8};
    auto graded = [&](const std::function<void(edit::Grade&)>& set) {
        edit::Grade g;
        set(g);
        return render(applyGrade(g, strip, 1), all);
    };
    // Sharpen overshoots on both sides of the edge and leaves flat areas.
    const Bitmap sharp = graded([](auto& g) { g.sharpen = 1; });
    EXPECT_GT(at(sharp, 32, 4)[0], 0.6 + 0.02);
    EXPECT_LT(at(sharp, 31, 4)[0], 0.15 - 0.02);
    EXPECT_NEAR(at(sharp, 52, 4)[0], 0.6, 0.01);
    EXPECT_NEAR(at(sharp, 10, 4)[0], 0.15, 0.01);

    // Bloom brightens, most next to the bright side.
    const Bitmap bloomed = graded([](auto& g) { g.bloom = 1; });
    EXPECT_GT(at(bloomed, 28, 4)[0], 0.15 + 0.05);
    EXPECT_GT(at(bloomed, 28, 4)[0], at(bloomed, 2, 4)[0]);
    EXPECT_GE(at(bloomed, 50, 4)[0], 0.6);

    // Halation adds a red-orange glow of the bright parts: red most, blue least.
    const Image bright = solid(1, 1, 1, {28, 0, 8, 8}).composited(solid(0.05, 0.05, 0.05, {0, 0, 64, 8}));
    edit::Grade h;
    h.halation = 1;
    const Bitmap glow = render(applyGrade(h, bright, 1), all);
    const Pixel near = at(glow, 24, 4);
    EXPECT_GT(near[0], 0.05 + 0.02);
    EXPECT_GT(near[0] - 0.05, 2 * (near[1] - 0.05));
    EXPECT_GT(near[1], near[2] - 0.002);
    EXPECT_LT(at(glow, 2, 4)[0], near[0]);

    // Chroma: red moved right by 8 px, blue left; green stays.
    const Image square = solid(1, 1, 1, {24, 0, 16, 8}).composited(solid(0, 0, 0, {0, 0, 64, 8}));
    edit::Grade c;
    c.chroma = 1;
    const Bitmap split = render(applyGrade(c, square, 1), all);
    const Pixel left = at(split, 20, 4);   // 4 px left of the square: only blue arrived
    const Pixel right = at(split, 43, 4);  // 4 px right of it: only red
    EXPECT_NEAR(left[2], 1, 0.01);
    EXPECT_NEAR(left[0], 0, 0.01);
    EXPECT_NEAR(right[0], 1, 0.01);
    EXPECT_NEAR(right[2], 0, 0.01);
    EXPECT_NEAR(at(split, 32, 4)[1], 1, 0.01);
    EXPECT_NEAR(at(split, 32, 4)[3], 1, 1.0 / 255);  // alpha clamped back to 1
}

TEST(Grade, EveryKnobAtOnceKeepsTheExtent) {
    edit::Grade g;
    g.exposure = 0.3, g.contrast = 1.2, g.saturation = 0.8, g.temperature = 0.2, g.tint = 0.1, g.fade = 0.1;
    g.tintColor = "#3366ff", g.tintAmount = 0.2, g.duotone = std::vector<std::string>{"#101030", "#ffeecc"};
    g.blur = 1, g.sharpen = 0.5, g.bloom = 0.3, g.halation = 0.3, g.chroma = 0.2;
    const Image input = patches().translated(5, 3);
    const Image graded = applyGrade(g, input, 0.5);
    EXPECT_EQ(graded.extent(), input.extent());
    const Bitmap b = render(graded, {5, 3, 16, 16});
    EXPECT_EQ(at(b, 0, 0)[3], 1);
}

// The patches over a half-transparent and a clear band, so that straight and premultiplied colours differ.
Image patchesWithAlpha() {
    const Image half = solid(0.7, 0.2, 0.5, {0, 0, 16, 4}).withOpacity(0.5);
    return half.composited(patches().cropped({0, 6, 16, 10}));
}

TEST(GradeKernels, OnePassGradeMatchesTheStepsItJoins) {
    struct Case {
        double ev, saturation, contrast, temperature, tint;
        double dim = 1;  // stops taken off afterwards, which bring values far above 1 into view
    };
    const Case cases[] = {{0, 1, 1, 0, 0},       {0, 1.15, 1.1, 0.2, 0},   {0.7, 0.3, 1.6, -0.5, 0.4, 2},
                          {-1, 2, 0.5, 0, -0.3}, {3, 1.2, 1.3, 0, 0, 5},   {5, 1.1, 1.6, 0.3, 0, 8},
                          {7.5, 0.9, 1.0, 0, 0, 9}};
    const Image input = patchesWithAlpha().translated(0.5, 0);  // between pixels: the picture read bilinearly
    const ImageRect all{0, 0, 17, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ev " << c.ev << " saturation " << c.saturation << " contrast "
                                        << c.contrast << " temperature " << c.temperature << " tint " << c.tint);
        const auto balance = gradeKernels::whiteBalanceMatrix(6500, 0, 6500 + 2500 * c.temperature, 60 * c.tint);
        const Image steps = gradeKernels::temperatureAndTint(
            gradeKernels::colourControls(
                gradeKernels::exposureAdjusted(input, c.ev).matchedFromWorkingSpace(ColourSpace::sRGB), c.saturation,
                0, c.contrast)
                .matchedToWorkingSpace(ColourSpace::sRGB),
            6500, 0, 6500 + 2500 * c.temperature, 60 * c.tint);
        const Image joined = gradeKernels::gradedColours(input, c.ev, c.saturation, c.contrast, balance);
        EXPECT_EQ(joined.extent(), input.extent());
        EXPECT_LE(maxDifference(render(joined, all), render(steps, all)), 1);
        // Values far above 1 (bright exposures, contrast on them) brought back into view: the curves hold
        // there too.
        const auto dimmed = [&c](const Image& image) { return gradeKernels::exposureAdjusted(image, -c.dim); };
        EXPECT_LE(maxDifference(render(dimmed(joined), all), render(dimmed(steps), all)), 1);
    }
}

TEST(GradeKernels, OnePassGrainMatchesNoiseOverlaidOnThePicture) {
    struct Case {
        ImagePoint offset;
        double zoom, base, gain;
        ImageRect extent;  // the picture's, whole pixels or not
    };
    const Case cases[] = {{{0, 0}, 1, 0.5, 0, {0, 0, 16, 16}},
                          {{-313.4, 871.2}, 1.6, 0.455, 0.09, {0, 0, 16, 16}},
                          {{12.5, -7.25}, 3, 0.2, 0.6, {0.5, 0.25, 14.3, 13.6}}};
    const ImageRect all{0, 0, 16, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << " base " << c.base << " gain " << c.gain);
        const Image picture = patchesWithAlpha().cropped(c.extent);
        ColourMatrix m;
        m.r = {0, c.gain, 0, 0};
        m.g = {0, c.gain, 0, 0};
        m.b = {0, c.gain, 0, 0};
        m.a = {0, 0, 0, 0};
        m.bias = {c.base, c.base, c.base, 1};
        const Image steps = gradeKernels::randomNoise(c.offset, c.zoom)
                                .colourMatrix(m)
                                .cropped(picture.extent())
                                .blended(BlendMode::overlay, picture);
        const Image joined = gradeKernels::grainOverlay(picture, c.offset, c.zoom, c.base, c.gain);
        EXPECT_EQ(joined.extent(), picture.extent());
        EXPECT_LE(maxDifference(render(joined, all), render(steps, all)), 1);
    }
}

TEST(Grade, ChromaSplitBetweenPixelsAndOverTransparency) {
    // On a ramp, reading between pixels is exact: red shows the ramp 2.5 px to the left, blue 2.5 px to the
    // right, green the ramp where it is.
    std::vector<float> ramp;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x)
            for (float v : {0.01f * x, 0.01f * x, 0.01f * x, 1.0f}) ramp.push_back(v);
    const Bitmap split = render(chromaSplit(Image::fromLinearPixels(64, 4, ramp), 2.5), {0, 0, 64, 4});
    EXPECT_NEAR(at(split, 30, 1)[0], 0.01 * 27.5, 0.004);
    EXPECT_NEAR(at(split, 30, 1)[1], 0.01 * 30, 0.004);
    EXPECT_NEAR(at(split, 30, 1)[2], 0.01 * 32.5, 0.004);

    // A picture over [16, 48), clear on its left half and half-transparent white on its right half: the copies'
    // alphas add up, clamped to 1 where all three overlap; reads beyond the picture repeat its edge.
    const Image picture = solid(1, 1, 1, {32, 0, 16, 8})
                              .withOpacity(0.5)
                              .composited(Image::colour(ImageColour::linear(0, 0, 0, 0)).cropped({16, 0, 32, 8}));
    const Bitmap b = render(chromaSplit(picture, 6), {0, 0, 64, 8});
    struct Case {
        int x;
        Pixel expected;  // straight colour and alpha
    };
    const Case cases[] = {{10, {0, 0, 0, 0}},       {20, {0, 0, 0, 0}},           {30, {0, 0, 1, 0.5}},
                          {34, {0, 0.5, 0.5, 1}}, {40, {0.5, 0.5, 0.5, 1}}, {47, {0.5, 0.5, 0.5, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x);
        const Pixel p = at(b, c.x, 4);
        EXPECT_NEAR(p[3], c.expected[3], 1.0 / 255);
        if (c.expected[3] > 0) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.expected[k], 0.01);
        }
    }
}

TEST(Vignette, DarkensCornersSymmetricallyAndLeavesTheCentre) {
    const Image grey = solid(0.5, 0.5, 0.5, {0, 0, 64, 48});
    const ImageRect all{0, 0, 64, 48};
    const Bitmap original = render(grey, all);
    const Bitmap v = render(vignette(grey, 0.5), all);
    EXPECT_EQ(vignette(grey, 0.5).extent(), grey.extent());
    const double centre = at(v, 32, 24)[0];
    EXPECT_NEAR(centre, 0.5, 0.005);
    const double corners[] = {at(v, 0, 0)[0], at(v, 63, 0)[0], at(v, 0, 47)[0], at(v, 63, 47)[0]};
    for (double c : corners) {
        EXPECT_LT(c, 0.5 * 0.8);
        EXPECT_NEAR(c, corners[0], 0.004);
    }
    // Darker the further out, along a diagonal.
    EXPECT_LT(at(v, 4, 3)[0], at(v, 12, 9)[0]);
    EXPECT_LT(at(v, 12, 9)[0], at(v, 20, 15)[0] + 1e-9);
    // Mirror symmetry of the whole picture.
    for (int y = 0; y < 48; y += 5)
        for (int x = 0; x < 32; x += 3) {
            EXPECT_NEAR(pixelAt(v, x, y)[0], pixelAt(v, 63 - x, y)[0], 1);
            EXPECT_NEAR(pixelAt(v, x, y)[0], pixelAt(v, x, 47 - y)[0], 1);
        }
    // Stronger amounts darken more; amount 0 changes nothing.
    EXPECT_LT(at(render(vignette(grey, 1), all), 0, 0)[0], corners[0]);
    EXPECT_EQ(render(vignette(grey, 0), all).rgba, original.rgba);
}

struct GrainStatistics {
    double mean = 0;
    double deviation = 0;
    double neighbourDifference = 0;  // mean absolute difference of horizontal neighbours
};

GrainStatistics statistics(const Bitmap& b) {
    GrainStatistics s;
    double sum = 0, squares = 0, steps = 0;
    const int n = b.width * b.height;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const double v = linear(b.pixel(x, y)[1]);
            sum += v;
            squares += v * v;
            if (x > 0) steps += std::abs(v - linear(b.pixel(x - 1, y)[1]));
        }
    s.mean = sum / n;
    s.deviation = std::sqrt(std::max(squares / n - s.mean * s.mean, 0.0));
    s.neighbourDifference = steps / ((b.width - 1) * b.height);
    return s;
}

TEST(Grain, ZeroMeanRepeatableAndMovingWithTime) {
    const ImageRect all{0, 0, 128, 128};
    const Image grey = solid(0.3, 0.3, 0.3, all);
    const Image grained = addGrain(grey, 0.5, 0.4, 1);
    EXPECT_EQ(grained.extent(), grey.extent());
    const Bitmap a = render(grained, all);
    const GrainStatistics s = statistics(a);
    EXPECT_NEAR(s.mean, 0.3, 0.01);
    EXPECT_GT(s.deviation, 0.02);
    EXPECT_LT(s.deviation, 0.15);
    EXPECT_EQ(render(addGrain(grey, 0.5, 0.4, 1), all).rgba, a.rgba);   // the same frame twice
    EXPECT_EQ(render(addGrain(grey, 0.5, 0.41, 1), all).rgba, a.rgba);  // still frame 12
    EXPECT_NE(render(addGrain(grey, 0.5, 0.43, 1), all).rgba, a.rgba);  // frame 13
    // More grain, more spread; none at amount 0.
    EXPECT_GT(statistics(render(addGrain(grey, 1, 0.4, 1), all)).deviation, s.deviation * 1.5);
    EXPECT_LT(statistics(render(addGrain(grey, 0, 0.4, 1), all)).deviation, 0.003);
}

TEST(Grain, CoarserAtLargerScalesNeverFinerThanAPixel) {
    const ImageRect all{0, 0, 128, 128};
    const Image grey = solid(0.3, 0.3, 0.3, all);
    const auto half = statistics(render(addGrain(grey, 0.6, 1, 0.5), all));   // noise at one per pixel
    const auto small = statistics(render(addGrain(grey, 0.6, 1, 0.25), all));  // also one per pixel
    const auto big = statistics(render(addGrain(grey, 0.6, 1, 3), all));       // enlarged 4.8 times
    EXPECT_NEAR(half.neighbourDifference, small.neighbourDifference, half.neighbourDifference * 0.15);
    EXPECT_LT(big.neighbourDifference, half.neighbourDifference * 0.6);
}

TEST(GradeKernels, WhiteBalanceIsIdentityAtTheNeutralAndKeepsWhiteLuminance) {
    const auto same = gradeKernels::whiteBalanceMatrix(6500, 0, 6500, 0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(same[i], i % 4 == 0 ? 1.0 : 0.0, 1e-9);
    const auto warm = gradeKernels::whiteBalanceMatrix(6500, 0, 9000, 0);
    // Grey stays near its luminance while it warms.
    const double r = warm[0] + warm[1] + warm[2], g = warm[3] + warm[4] + warm[5], b = warm[6] + warm[7] + warm[8];
    EXPECT_NEAR(0.2126 * r + 0.7152 * g + 0.0722 * b, 1, 0.05);
    EXPECT_GT(r, b);
    // Temperatures beyond the locus' ends are held there.
    EXPECT_EQ(gradeKernels::whiteBalanceMatrix(6500, 0, 100000, 0), gradeKernels::whiteBalanceMatrix(6500, 0, 25000, 0));
    EXPECT_EQ(gradeKernels::whiteBalanceMatrix(6500, 0, -1000, 0), gradeKernels::whiteBalanceMatrix(6500, 0, 1667, 0));
}

}  // namespace
}  // namespace kestrune
