/*
 * Checks Gaussian blurring against closed-form results first, then uses the direct method as the
 * reference for the pyramid that large sigmas take. The tests describe a synthetic picture as an
 * Image, blur it, and get 8-bit pixels through renderLinear, so tolerances are in codes of 1/255.
 * The last test needs no pixels: it compares the image nodes themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using testing::pixelAt;

// Linear output keeps each 8-bit code proportional to the blurred value, so expected values are
// simply multiplied by 255, with no transfer curve to undo.
Bitmap renderLinear(const Image& image, const ImageRect& rect) {
    return imageContext().renderBitmap(image, rect, ColourSpace::linear);
}

// White left of x = 32, black right of it, both over the whole plane.
Image stepEdge() {
    const Image black = Image::colour(ImageColour::black());
    // The crop's other three edges lie a million pixels out, far beyond the reach of the sigmas
    // used here, so x = 32 is the only edge a render can see.
    return Image::colour(ImageColour::white())
        .cropped(ImageRect::fromEdges(-1e6, -1e6, 32, 1e6))
        .composited(black);
}

TEST(ImageBlur, ABlurredEdgeFollowsTheGaussianIntegral) {
    struct Case {
        double sigma;
        BlurMethod method;
        double tolerance;  // in 8-bit codes
    };
    const Case cases[] = {{1.5, BlurMethod::direct, 1.5}, {3, BlurMethod::direct, 1.5},
                          {12, BlurMethod::direct, 1.5},  {3, BlurMethod::automatic, 3},  // one halving
                          {12, BlurMethod::automatic, 3},                                 // pyramid
                          {30, BlurMethod::automatic, 3}};                                // deeper pyramid
    for (const auto& c : cases) {
        // The window spans x from -32 to 96, which puts the edge in its middle with 64 pixels of
        // falloff on either side.
        const Bitmap out = renderLinear(stepEdge().gaussianBlurred(c.sigma, c.method), {-32, 0, 128, 4});
        double worst = 0;
        for (int i = 0; i < 128; ++i) {
            // Samples sit at pixel centres. For i = 63, x is 31.5, half a pixel inside the white;
            // at sigma 3 the integral there is about 0.566, or code 144.
            const double x = -32 + i + 0.5;
            const double expected = 0.5 * std::erfc((x - 32) / (c.sigma * std::sqrt(2.0))) * 255;
            worst = std::max(worst, std::fabs(pixelAt(out, i, 2)[0] - expected));
        }
        EXPECT_LE(worst, c.tolerance)
            << "sigma " << c.sigma << (c.method == BlurMethod::direct ? " direct" : " auto");
    }
}

TEST(ImageBlur, AnImpulseSpreadsSymmetricallyAndKeepsItsEnergy) {
    const int n = 41, centre = 20;
    std::vector<float> pixels(n * n * 4, 0.0f);
    // Far above 1 so that the spread-out peak still fills many codes, yet low enough not to clip:
    // about 0.76 (code 195) at sigma 2.5 and 0.13 (code 34) at sigma 6.
    const float energy = 30;
    for (int k = 0; k < 3; ++k) pixels[(centre * n + centre) * 4 + k] = energy;
    const Image impulse =
        Image::fromLinearPixels(n, n, pixels).composited(Image::colour(ImageColour::black()));
    for (BlurMethod method : {BlurMethod::direct, BlurMethod::automatic}) {
        const double sigma = method == BlurMethod::direct ? 2.5 : 6;
        const Bitmap out = renderLinear(impulse.gaussianBlurred(sigma, method), {0, 0, double(n), double(n)});
        auto value = [&](int x, int y) { return double(pixelAt(out, x, y)[0]); };
        const double peak = value(centre, centre);
        EXPECT_NEAR(peak, energy / (2 * M_PI * sigma * sigma) * 255, 0.04 * peak + 1);
        // Blurring only moves light around, so the sum must return the impulse's 30. At sigma 6
        // the window ends about 3.4 sigma from the centre, and the tail cut off is well within the
        // 2 percent allowed.
        double sum = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) sum += value(x, y);
        EXPECT_NEAR(sum / 255, energy, 0.02 * energy) << "energy";
        for (int d = 1; d <= 8; ++d) {
            const double right = value(centre + d, centre);
            EXPECT_NEAR(value(centre - d, centre), right, 1) << d;
            EXPECT_NEAR(value(centre, centre + d), right, 1) << d;
            EXPECT_NEAR(value(centre, centre - d), right, 1) << d;
            EXPECT_NEAR(value(centre + d, centre + d), value(centre - d, centre - d), 1) << d;
            // Falloff along the axis: at sigma 2.5 and d = 5 the factor is exp(-2), about 0.135 of
            // the peak.
            EXPECT_NEAR(right, peak * std::exp(-d * d / (2 * sigma * sigma)), 0.05 * peak + 1) << d;
        }
    }
}

TEST(ImageBlur, PyramidBlurIsCloseToTheDirectOne) {
    // A busy picture: a diagonal gradient, a bright square and a disc.
    const Image gradient = Image::linearGradient({0, 0}, {96, 96}, ImageColour::linear(0.1, 0.6, 0.2),
                                                 ImageColour::linear(0.9, 0.1, 0.5));
    const Image square = Image::colour(ImageColour::linear(1, 1, 0.8)).cropped({20, 50, 24, 24});
    const Image disc = Image::roundedRectangle({56, 12, 28, 28}, 14, ImageColour::linear(0, 0.2, 1));
    // Cropping and then clamping repeats the border pixels outwards, so both methods blur the same
    // surroundings and no transparency enters at the edges.
    const Image picture =
        disc.composited(square.composited(gradient)).cropped({0, 0, 96, 96}).clampedToExtent();
    for (double sigma : {10.0, 24.0, 40.0}) {
        const Bitmap direct =
            renderLinear(picture.gaussianBlurred(sigma, BlurMethod::direct), {0, 0, 96, 96});
        const Bitmap pyramid = renderLinear(picture.gaussianBlurred(sigma), {0, 0, 96, 96});
        double total = 0;
        int worst = 0;
        for (std::size_t i = 0; i < direct.rgba.size(); ++i) {
            const int d = std::abs(int(direct.rgba[i]) - int(pyramid.rgba[i]));
            total += d;
            worst = std::max(worst, d);
        }
        // The mean catches a broad shift that stays small at each pixel; the maximum below catches
        // a local error that the mean would hide.
        EXPECT_LE(total / direct.rgba.size(), 0.75) << "sigma " << sigma;
        EXPECT_LE(worst, 4) << "sigma " << sigma;
    }
}

// Sampled every 4 pixels without filtering, stripes of period 4.3 would turn into a wave about 57
// pixels long. A blur of sigma 18 still passes roughly a seventh of such a wave, so folding would
// show up as a difference from the direct result.
TEST(ImageBlur, DeepPyramidsKeepFineDetailFromFoldingBack) {
    // Full-contrast stripes at periods where a coarse pyramid step would fold them back into slow waves
    // (around 2 and 4 pixels), across and along the rows, and a grid of single bright pixels.
    struct Pattern {
        const char* name;
        // Zero selects the dot grid instead of stripes.
        double period;
        // True makes the value change with y, so the stripes run along the rows.
        bool vertical;
    };
    const Pattern patterns[] = {{"stripes 2.1", 2.1, false}, {"stripes 3.7", 3.7, true},
                                {"stripes 4.3", 4.3, false}, {"dots", 0, false}};
    constexpr int n = 160;
    for (const Pattern& pattern : patterns) {
        std::vector<float> pixels(n * n * 4, 0.0f);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                float v;
                if (pattern.period == 0) {
                    // Lights one pixel in 15.
                    v = x % 5 == 0 && y % 3 == 0 ? 1.0f : 0.0f;
                } else {
                    const double u = (pattern.vertical ? y : x) + 0.5;
                    v = std::fmod(u, pattern.period) < pattern.period / 2 ? 1.0f : 0.0f;
                }
                float* px = &pixels[(y * n + x) * 4];
                // The third channel is the inverse of the first, so bright detail on dark and dark
                // detail on bright are tested together; alpha stays 1.
                px[0] = v, px[1] = 0.5f * v, px[2] = 1 - v, px[3] = 1;
            }
        const Image picture = Image::fromLinearPixels(n, n, pixels).clampedToExtent();
        for (double sigma : {18.0, 24.0, 40.0}) {
            const ImageRect rect{0, 0, double(n), double(n)};
            const Bitmap direct = renderLinear(picture.gaussianBlurred(sigma, BlurMethod::direct), rect);
            const Bitmap pyramid = renderLinear(picture.gaussianBlurred(sigma), rect);
            double total = 0;
            int worst = 0;
            for (std::size_t i = 0; i < direct.rgba.size(); ++i) {
                const int d = std::abs(int(direct.rgba[i]) - int(pyramid.rgba[i]));
                total += d;
                worst = std::max(worst, d);
            }
            EXPECT_LE(total / direct.rgba.size(), 0.75) << pattern.name << ", sigma " << sigma;
            EXPECT_LE(worst, 2) << pattern.name << ", sigma " << sigma;
        }
    }
}

TEST(ImageBlur, AFiniteImageBlursIntoItsGrownExtentWithoutLosingCoverage) {
    const Image square = Image::colour(ImageColour::white()).cropped({0, 0, 8, 8});
    const Image blurred = square.gaussianBlurred(3);
    // The extent grows by three sigma on each side: 0 - 9 = -9, and 8 + 2 * 9 = 26.
    EXPECT_EQ(blurred.extent(), (ImageRect{-9, -9, 26, 26}));
    const Bitmap out = renderLinear(blurred, {-12, -12, 32, 32});
    double coverage = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) coverage += pixelAt(out, x, y)[3] / 255.0;
    // The square's 8 x 8 opaque pixels give a coverage of 64, which must survive within 1 percent.
    EXPECT_NEAR(coverage, 64, 0.64);
    // Symmetric about the square's centre (4, 4), that is image pixel 15.5 of the render.
    for (int d = 0; d < 12; ++d) EXPECT_EQ(pixelAt(out, 16 + d, 16)[3], pixelAt(out, 15 - d, 16)[3]) << d;
    // Clamping first keeps the edge colour: no dark rim inside the square after cropping back.
    const Bitmap kept =
        renderLinear(square.clampedToExtent().gaussianBlurred(3).cropped({0, 0, 8, 8}), {0, 0, 8, 8});
    // Row 0 touches the square's edge. Without the clamp, transparency would blur in, leaving its
    // corner pixel at an alpha of about 80.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pixelAt(kept, i, 0)[3], 255);
}

TEST(ImageBlur, NoBlurForSigmaZeroOrLess) {
    const Image square = Image::colour(ImageColour::white()).cropped({0, 0, 8, 8});
    // Equal nodes mean that no blur step was added at all, which is stricter than equal pixels.
    EXPECT_EQ(square.gaussianBlurred(0).node(), square.node());
    EXPECT_EQ(square.gaussianBlurred(-4).node(), square.node());
    // NaN compares false with everything, so a bare "sigma <= 0" check would let it through.
    EXPECT_EQ(square.gaussianBlurred(std::nan("")).node(), square.node());
}

}  // namespace
}  // namespace kestrune
