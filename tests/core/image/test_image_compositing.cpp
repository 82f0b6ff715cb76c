#include <gtest/gtest.h>

#include <cmath>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using testing::pixelAt;

// Renders one pixel at (0, 0) in linear light with straight alpha, as 0…1 values.
std::array<double, 4> linearPixel(const Image& image, int x = 0, int y = 0) {
    const Bitmap b = imageContext().renderBitmap(image, {double(x), double(y), 1, 1}, ColourSpace::linear);
    return {b.rgba[0] / 255.0, b.rgba[1] / 255.0, b.rgba[2] / 255.0, b.rgba[3] / 255.0};
}

constexpr double tolerance = 1.0 / 255;

TEST(ImageCompositing, SourceOverMatchesTheHandComputedMix) {
    // 60 % red over 50 % blue: alpha 0.6 + 0.5·0.4 = 0.8; premultiplied red 0.6, blue 0.5·0.4 = 0.2.
    const Image red = Image::colour(ImageColour::linear(1, 0, 0, 0.6));
    const Image blue = Image::colour(ImageColour::linear(0, 0, 1, 0.5));
    const auto p = linearPixel(red.composited(blue));
    EXPECT_NEAR(p[3], 0.8, tolerance);
    EXPECT_NEAR(p[0], 0.6 / 0.8, tolerance);
    EXPECT_NEAR(p[2], 0.2 / 0.8, tolerance);
    // Over an opaque background the result is opaque, and where the source has no pixels the background
    // shows.
    const Image card = Image::colour(ImageColour::white()).cropped({0, 0, 2, 2});
    const Image ground = Image::colour(ImageColour::linear(0.2, 0.4, 0.6));
    const auto inside = linearPixel(card.composited(ground), 1, 1);
    const auto outside = linearPixel(card.composited(ground), 5, 5);
    EXPECT_NEAR(inside[0], 1, tolerance);
    EXPECT_NEAR(outside[0], 0.2, tolerance);
    EXPECT_NEAR(outside[2], 0.6, tolerance);
    EXPECT_NEAR(outside[3], 1, tolerance);
}

TEST(ImageCompositing, BlendModesOnOpaqueColours) {
    // Source cs = 0.8, backdrop cb = 0.25 (red channel; green the other way round), both opaque.
    const Image source = Image::colour(ImageColour::linear(0.8, 0.25, 0));
    const Image backdrop = Image::colour(ImageColour::linear(0.25, 0.8, 0));
    struct Case {
        BlendMode mode;
        double red;    // B(0.25, 0.8)
        double green;  // B(0.8, 0.25)
    };
    const Case cases[] = {
        {BlendMode::sourceOver, 0.8, 0.25},
        {BlendMode::multiply, 0.2, 0.2},
        {BlendMode::screen, 0.85, 0.85},
        {BlendMode::overlay, 0.4, 0.7},      // cb ≤ ½: 2·cb·cs; else 1 − 2(1 − cb)(1 − cs)
        {BlendMode::hardLight, 0.7, 0.4},    // overlay with the roles swapped
        {BlendMode::softLight, 0.4, 0.725},  // cb + (2cs − 1)(D(cb) − cb), D(0.25) = 0.5; cb − (1 −
                                             // 2cs)·cb·(1 − cb)
        {BlendMode::darken, 0.25, 0.25},
        {BlendMode::lighten, 0.8, 0.8},
        {BlendMode::difference, 0.55, 0.55},
        {BlendMode::addition, 1.0, 1.0},  // 1.05, clamped on output
    };
    for (const auto& c : cases) {
        const auto p = linearPixel(source.blended(c.mode, backdrop));
        EXPECT_NEAR(p[0], c.red, tolerance) << static_cast<int>(c.mode);
        EXPECT_NEAR(p[1], c.green, tolerance) << static_cast<int>(c.mode);
        EXPECT_NEAR(p[3], 1, tolerance) << static_cast<int>(c.mode);
    }
}

TEST(ImageCompositing, BlendModesWithTransparencyKeepTheUncoveredSide) {
    // Multiply where the source is half transparent: (1 − αs)·Cb + αs·Cs·Cb over an opaque backdrop.
    const Image source = Image::colour(ImageColour::linear(0.5, 0.5, 0.5, 0.5));
    const Image backdrop = Image::colour(ImageColour::linear(0.8, 0.8, 0.8));
    const auto p = linearPixel(source.blended(BlendMode::multiply, backdrop));
    EXPECT_NEAR(p[0], 0.5 * 0.8 + 0.5 * 0.5 * 0.8, tolerance);
    // Outside a finite source every mode leaves the backdrop.
    const Image patch = Image::colour(ImageColour::white()).cropped({0, 0, 1, 1});
    for (BlendMode mode :
         {BlendMode::multiply, BlendMode::screen, BlendMode::softLight, BlendMode::difference})
        EXPECT_NEAR(linearPixel(patch.blended(mode, backdrop), 3, 3)[0], 0.8, tolerance);
    // Addition sums the channels, so averaging n pictures is addition then a colour matrix.
    const Image third = Image::colour(ImageColour::linear(0.3, 0.3, 0.3, 1));
    const auto sum = linearPixel(
        third.blended(BlendMode::addition, third).blended(BlendMode::addition, third).withOpacity(1.0 / 3));
    EXPECT_NEAR(sum[0], 0.3, tolerance);
    EXPECT_NEAR(sum[3], 1, tolerance);
}

TEST(ImageCompositing, MasksChooseBetweenImageAndBackground) {
    // Mask: left column white, middle grey 0.25 coverage, right clear.
    const std::uint8_t values[3] = {255, 64, 0};
    const Image mask = Image::fromMask(3, 1, values, 3);
    const Image image = Image::colour(ImageColour::linear(1, 0, 0));
    const Image background = Image::colour(ImageColour::linear(0, 0, 1));
    const Image mixed = image.blendedWithMask(mask, background);
    const Bitmap out = imageContext().renderBitmap(mixed, {0, 0, 4, 1}, ColourSpace::linear);
    EXPECT_EQ(out.pixel(0, 0)[0], 255);
    EXPECT_EQ(out.pixel(0, 0)[2], 0);
    EXPECT_NEAR(out.pixel(1, 0)[0], 64, 1);
    EXPECT_NEAR(out.pixel(1, 0)[2], 191, 1);
    EXPECT_EQ(out.pixel(2, 0)[2], 255);
    EXPECT_EQ(out.pixel(3, 0)[2], 255);  // outside the mask's extent: background
    // Without a background the masked-out part is clear, and the extent is where image and mask meet.
    const Image cut = image.blendedWithMask(mask);
    EXPECT_EQ(cut.extent(), (ImageRect{0, 0, 3, 1}));
    const Bitmap cutOut = imageContext().renderBitmap(cut, {0, 0, 3, 1}, ColourSpace::linear);
    EXPECT_EQ(cutOut.pixel(0, 0)[3], 255);
    EXPECT_NEAR(cutOut.pixel(1, 0)[3], 64, 1);
    EXPECT_EQ(cutOut.pixel(2, 0)[3], 0);
    // A rounded rectangle works as a mask too.
    const Image rounded = Image::roundedRectangle({0, 0, 8, 8}, 3, ImageColour::white());
    EXPECT_NEAR(linearPixel(image.blendedWithMask(rounded), 4, 4)[3], 1, tolerance);
    EXPECT_NEAR(linearPixel(image.blendedWithMask(rounded), 0, 0)[3], 0, tolerance);
}

TEST(ImageCompositing, DissolveAndOpacity) {
    const Image a = Image::colour(ImageColour::linear(1, 0, 0));
    const Image b = Image::colour(ImageColour::linear(0, 0, 1));
    const auto quarter = linearPixel(a.dissolved(b, 0.25));
    EXPECT_NEAR(quarter[0], 0.75, tolerance);
    EXPECT_NEAR(quarter[2], 0.25, tolerance);
    EXPECT_NEAR(linearPixel(a.dissolved(b, 7))[2], 1, tolerance);  // clamped
    // Opacity scales all four premultiplied channels; at 0.999 and above the picture is returned unchanged.
    const auto faded = linearPixel(a.withOpacity(0.4));
    EXPECT_NEAR(faded[3], 0.4, tolerance);
    EXPECT_NEAR(faded[0], 1, tolerance);  // straight colour stays
    EXPECT_EQ(a.withOpacity(0.9995).node(), a.node());
    const Image gone = a.cropped({0, 0, 4, 4}).withOpacity(0);
    EXPECT_EQ(gone.extent(), (ImageRect{0, 0, 4, 4}));
    EXPECT_NEAR(linearPixel(gone)[3], 0, tolerance);
}

TEST(ImageCompositing, ColourMatrixMixesPremultipliedChannelsWithBias) {
    ColourMatrix m;
    m.r = {0, 1, 0, 0};  // red from green
    m.g = {1, 0, 0, 0};  // green from red
    m.b = {0, 0, 0.5, 0};
    m.a = {0, 0, 0, 1};
    m.bias = {0.1, 0, 0.2, 0};
    const auto p = linearPixel(Image::colour(ImageColour::linear(0.6, 0.2, 0.4)).colourMatrix(m));
    EXPECT_NEAR(p[0], 0.3, tolerance);
    EXPECT_NEAR(p[1], 0.6, tolerance);
    EXPECT_NEAR(p[2], 0.4, tolerance);
    // Halving the colour keeps the alpha (the freeze backdrop's darkening).
    ColourMatrix half;
    half.r = {0.5, 0, 0, 0};
    half.g = {0, 0.5, 0, 0};
    half.b = {0, 0, 0.5, 0};
    const auto h = linearPixel(Image::colour(ImageColour::linear(0.8, 0.4, 0.2)).colourMatrix(half));
    EXPECT_NEAR(h[0], 0.4, tolerance);
    EXPECT_NEAR(h[3], 1, tolerance);
}

TEST(ImageCompositing, ColourMatchingWrapsFormulasOnEncodedValues) {
    // Linear 0.5 encoded to sRGB is 0.7354; seen as linear output that is code 188. Decoding it again
    // gives the picture back.
    const Image grey = Image::colour(ImageColour::linear(0.5, 0.5, 0.5, 0.5));
    const Image encoded = grey.matchedFromWorkingSpace(ColourSpace::sRGB);
    const auto e = linearPixel(encoded);
    EXPECT_NEAR(e[0], 0.7354, tolerance);
    EXPECT_NEAR(e[3], 0.5, tolerance);  // alpha untouched, the curve applies to the straight colour
    const auto back = linearPixel(encoded.matchedToWorkingSpace(ColourSpace::sRGB));
    EXPECT_NEAR(back[0], 0.5, tolerance);
    const auto video = linearPixel(grey.matchedFromWorkingSpace(ColourSpace::bt709));
    EXPECT_NEAR(video[0], encodeFromLinear(ColourSpace::bt709, 0.5), tolerance);
    EXPECT_EQ(grey.matchedToWorkingSpace(ColourSpace::linear).node(), grey.node());
}

}  // namespace
}  // namespace kestrune
