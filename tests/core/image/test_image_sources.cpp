/*
 * Renders each kind of picture source through a shared context and compares the resulting 8-bit
 * codes with values worked out by hand or by the transfer curves on the CPU. Image space has y
 * growing upwards while bitmap rows run from the top, so checks by image position go through
 * pixelAt and checks by row use the bitmap's own accessor. Most comparisons allow one code for
 * rounding; exact ones mark values that must not move. One test switches the shared context to
 * whole passes and has to switch it back for the tests that follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageError.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::code;
using testing::filled;
using testing::imageContext;
using testing::pixelAt;

TEST(ImageSources, SolidColourFillsTheAreaEncodedInTheOutputSpace) {
    const Image solid = Image::colour(ImageColour::linear(0.5, 0.25, 0.125, 1));
    EXPECT_TRUE(solid.extent().isInfinite());
    for (ColourSpace space : {ColourSpace::bt709, ColourSpace::sRGB, ColourSpace::linear}) {
        // The area starts at x -8 and y 3, so an extent without bounds has to cover negative
        // coordinates as well.
        const Bitmap b = imageContext().renderBitmap(solid, {-8, 3, 16, 16}, space);
        // Fatal on purpose: the loops below index by these sizes and would read outside a smaller
        // bitmap.
        ASSERT_EQ(b.width, 16);
        ASSERT_EQ(b.height, 16);
        for (int y = 0; y < 16; y += 5)
            for (int x = 0; x < 16; x += 5) {
                const auto* p = pixelAt(b, x, y);
                EXPECT_NEAR(p[0], code(0.5, space), 1);
                EXPECT_NEAR(p[1], code(0.25, space), 1);
                EXPECT_NEAR(p[2], code(0.125, space), 1);
                EXPECT_EQ(p[3], 255);
            }
    }
}

TEST(ImageSources, ColoursGivenInSRGBAreLinearised) {
    // 42/255 is about 0.1647, above the straight start of the sRGB curve, so it decodes as
    // ((0.1647 + 0.055) / 1.055)^2.4, about 0.0232. Encoding on output must lead back to 42.
    const ImageColour c = ImageColour::encoded(1.0, 42 / 255.0, 42 / 255.0);
    EXPECT_NEAR(c.r, 1.0, 1e-12);
    EXPECT_NEAR(c.g, 0.0232, 1e-4);
    const Bitmap b = imageContext().renderBitmap(Image::colour(c), {0, 0, 4, 4}, ColourSpace::sRGB);
    EXPECT_EQ(b.pixel(0, 0)[0], 255);
    EXPECT_NEAR(b.pixel(0, 0)[1], 42, 1);
}

// Every 8-bit code survives decoding into the half-float working space and encoding back, both straight
// through one render and after the picture was kept with renderImage.
TEST(ImageSources, EightBitCodesRoundTripThroughTheLinearWorkingSpace) {
    for (ColourSpace space : {ColourSpace::bt709, ColourSpace::sRGB}) {
        Bitmap ramp(256, 2);
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 2; ++y) {
                // Red climbs while green falls, so each code occurs in two channels beside
                // differing neighbours, and a swap of channels would show.
                auto* p = ramp.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(255 - x), p[2] = 7,
                p[3] = 255;
            }
        const Image image = Image::fromBitmap(ramp, space);
        // This path converts twice: the picture is first stored in the working space, then the
        // stored copy is encoded on output.
        const Image kept = imageContext().renderImage(image, {0, 0, 256, 2});
        // A full turn is no whole-pixel move, so the source is read from its converted half-float texture.
        const Image turned = image.transformed(ImageTransform::rotation(2 * std::numbers::pi));
        for (const Image& candidate : {image, kept, turned}) {
            const Bitmap out = imageContext().renderBitmap(candidate, {0, 0, 256, 2}, space);
            int worst = 0;
            // The largest error over all bytes, alpha included, is reported once instead of one
            // failure per byte.
            for (std::size_t i = 0; i < out.rgba.size(); ++i)
                worst = std::max(worst, std::abs(int(out.rgba[i]) - int(ramp.rgba[i])));
            EXPECT_LE(worst, 1) << (space == ColourSpace::bt709 ? "bt709" : "sRGB");
        }
    }
}

// Half-float pictures go to the engine as they are: values above 1 and below a half's normal range stay
// what they are, the first row given lies at the bottom, and a picture kept with renderImage keeps values
// above 1.
TEST(ImageSources, HalfFloatPicturesKeepTheirValues) {
    // Bottom row: 0.5, 2, 8 and a subnormal half (2^-16); top row: 0.25, 1, 4, 0. Alpha 1 throughout.
    const std::vector<std::uint16_t> halves = {0x3800, 0x3800, 0x3800, 0x3c00, 0x4000, 0x4000, 0x4000, 0x3c00,
                                               0x4800, 0x4800, 0x4800, 0x3c00, 0x0100, 0x0100, 0x0100, 0x3c00,
                                               0x3400, 0x3400, 0x3400, 0x3c00, 0x3c00, 0x3c00, 0x3c00, 0x3c00,
                                               0x4400, 0x4400, 0x4400, 0x3c00, 0x0000, 0x0000, 0x0000, 0x3c00};
    // Four halves per pixel, 4 x 2 x 4 = 32 in all. 0x0100 is 256 x 2^-24 = 2^-16, below the
    // smallest normal half, 2^-14, so flushing subnormals to zero would lose it.
    const Image picture = Image::fromHalfPixels(4, 2, halves);
    EXPECT_EQ(picture.extent(), (ImageRect{0, 0, 4, 2}));
    // Scaled by 1/8 (and the subnormal by 2^14) into codes that show every value.
    ColourMatrix eighth;
    eighth.r = {0.125, 0, 0, 0}, eighth.g = {0, 0.125, 0, 0}, eighth.b = {0, 0, 0.125, 0};
    ColourMatrix lifted;
    // 16384 is 2^14. It would push the other pixels far above 1, so the render using it covers a
    // single pixel.
    lifted.r = {16384, 0, 0, 0}, lifted.g = {0, 16384, 0, 0}, lifted.b = {0, 0, 16384, 0};
    const Bitmap out = imageContext().renderBitmap(picture.colourMatrix(eighth), {0, 0, 4, 2}, ColourSpace::linear);
    // Each entry is value / 8 x 255: 0.5 gives 16, 2 gives 64, 8 gives 255. The loop stops before
    // column 3, whose subnormal is far less than one code at this scale and is checked on its own
    // below.
    const int want[2][4] = {{16, 64, 255, 0}, {8, 32, 128, 0}};  // bottom row, top row
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_NEAR(pixelAt(out, x, y)[0], want[y][x], 1) << x << "," << y;
            EXPECT_EQ(pixelAt(out, x, y)[3], 255);
        }
    const Bitmap tiny = imageContext().renderBitmap(picture.colourMatrix(lifted), {3, 0, 1, 1}, ColourSpace::linear);
    EXPECT_NEAR(tiny.pixel(0, 0)[0], 64, 1);  // 2^-16 × 2^14 = 0.25

    // Kept from a recipe whose values reach 8 (not held at 1), then brought back into range.
    const Image bright = Image::fromBitmap(filled(6, 5, 200, 90, 30), ColourSpace::bt709).colourMatrix([] {
        ColourMatrix m;
        m.r = {6, 0, 0, 0}, m.g = {0, 3, 0, 0}, m.b = {0, 0, 9, 0};
        return m;
    }());
    // The kept picture stays at its place in image space, which is why the same off-origin area is
    // asked for when it is rendered again. Red 200 decodes to about 0.615 and is stored as about
    // 3.7; held at 1, it would come back as 1/6, about code 100.
    const Image kept = imageContext().renderImage(bright, {1, 1, 4, 3});
    ColourMatrix back;
    back.r = {1.0 / 6, 0, 0, 0}, back.g = {0, 1.0 / 3, 0, 0}, back.b = {0, 0, 1.0 / 9, 0};
    const Bitmap restored = imageContext().renderBitmap(kept.colourMatrix(back), {1, 1, 4, 3});
    EXPECT_NEAR(restored.pixel(0, 0)[0], 200, 1);
    EXPECT_NEAR(restored.pixel(0, 0)[2], 30, 1);

    // A 2x2 picture needs 16 halves, so 15 is one short.
    EXPECT_THROW(Image::fromHalfPixels(2, 2, std::vector<std::uint16_t>(15)), ImageError);
}

TEST(ImageSources, DrawnPassesKeepEveryCodeAndMatchTheCurvesAcrossSpaces) {
    // Every code through a drawn pass (read where it lies, decoded, encoded again): the same bytes in its own
    // space, and within one code of the exact curves into the other.
    Bitmap ramp(256, 2);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 2; ++y) {
            auto* p = ramp.pixel(x, y);
            // 37 is odd and so shares no factor with 256: blue takes each code exactly once, in
            // scrambled order.
            p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(255 - x),
            p[2] = static_cast<std::uint8_t>((x * 37) % 256), p[3] = 255;
        }
    // A plain picture asked for in its own space can be copied out without a pass, and then the
    // decoding and encoding under test would not run.
    imageContext().drawWholePasses(true);
    for (ColourSpace in : {ColourSpace::bt709, ColourSpace::sRGB})
        for (ColourSpace out : {ColourSpace::bt709, ColourSpace::sRGB}) {
            const Bitmap drawn = imageContext().renderBitmap(Image::fromBitmap(ramp, in), {0, 0, 256, 2}, out);
            int worst = 0;
            for (std::size_t i = 0; i < drawn.rgba.size(); ++i) {
                // Every fourth byte is alpha, which no curve touches. The others are decoded with
                // the input curve and encoded with the output curve on the CPU.
                const int want = i % 4 == 3 ? 255 : code(decodeToLinear(in, ramp.rgba[i] / 255.0), out);
                worst = std::max(worst, std::abs(int(drawn.rgba[i]) - want));
            }
            // No tolerance within one space: decoding and encoding with the same curve has to give
            // back the very same byte.
            EXPECT_LE(worst, in == out ? 0 : 1) << int(in) << " to " << int(out);
        }
    // The context is shared, so the switch must not outlast this test. The EXPECT checks above do
    // not stop it, so a mismatch still reaches this line.
    imageContext().drawWholePasses(false);
}

TEST(ImageSources, TransferCurvesMeetTheirKnownPoints) {
    // The point where the straight part of the BT.709 curve meets its power part: 4.5 x 0.018054 =
    // 0.081243. Both parts must agree here.
    EXPECT_NEAR(encodeFromLinear(ColourSpace::bt709, 0.018053968510807), 0.081242858298635, 1e-9);
    EXPECT_NEAR(encodeFromLinear(ColourSpace::bt709, 1), 1, 1e-12);
    EXPECT_NEAR(encodeFromLinear(ColourSpace::sRGB, 0.5), 0.735357, 1e-6);
    EXPECT_NEAR(decodeToLinear(ColourSpace::sRGB, 0.735357), 0.5, 1e-6);
    // Extended range mirrors around 0.
    EXPECT_NEAR(decodeToLinear(ColourSpace::bt709, -0.5), -decodeToLinear(ColourSpace::bt709, 0.5), 1e-12);
    // Steps of 0.125 are exact in binary, so the loop does reach 2. Values above 1 check that the
    // curves go on past white without clipping.
    for (double v = 0; v <= 2; v += 0.125)
        for (ColourSpace s : {ColourSpace::bt709, ColourSpace::sRGB})
            EXPECT_NEAR(decodeToLinear(s, encodeFromLinear(s, v)), v, 1e-9);
}

TEST(ImageSources, BitmapRowsRunFromTheTopOfTheExtent) {
    Bitmap b = filled(4, 4, 0, 0, 0);
    auto* topLeft = b.pixel(0, 0);
    topLeft[0] = 255;
    const Image image = Image::fromBitmap(b, ColourSpace::bt709);
    EXPECT_EQ(image.extent(), (ImageRect{0, 0, 4, 4}));
    const Bitmap out = imageContext().renderBitmap(image, {0, 0, 4, 4});
    EXPECT_EQ(out.pixel(0, 0)[0], 255);     // top left in the bitmap
    EXPECT_EQ(pixelAt(out, 0, 3)[0], 255);  // image space: x 0, the highest row
    // A picture flipped vertically would carry its one marked pixel here.
    EXPECT_EQ(pixelAt(out, 0, 0)[0], 0);
}

TEST(ImageSources, StraightAndPremultipliedBGRAGiveTheSameColour) {
    // Half-transparent orange in sRGB, once straight, once premultiplied.
    const std::uint8_t straight[4 * 4] = {0, 128, 255, 128, 0, 128, 255, 128,
                                          0, 128, 255, 128, 0, 128, 255, 128};
    // The colour codes themselves are multiplied by alpha, not their linear values: 255 x 128 /
    // 255 = 128 and 128 x 128 / 255 = 64 after rounding.
    const std::uint8_t premultiplied[4 * 4] = {0, 64, 128, 128, 0, 64, 128, 128,
                                               0, 64, 128, 128, 0, 64, 128, 128};
    const Image a = Image::fromBGRA(2, 2, straight, 8, false, ColourSpace::sRGB);
    const Image b = Image::fromBGRA(2, 2, premultiplied, 8, true, ColourSpace::sRGB);
    const Bitmap ra = imageContext().renderBitmap(a, {0, 0, 2, 2}, ColourSpace::sRGB);
    const Bitmap rb = imageContext().renderBitmap(b, {0, 0, 2, 2}, ColourSpace::sRGB);
    // The sources are BGRA and the bitmap is RGBA, so the third source byte, 255, comes back
    // first.
    EXPECT_NEAR(ra.pixel(0, 0)[0], 255, 1);
    EXPECT_NEAR(ra.pixel(0, 0)[1], 128, 1);
    EXPECT_EQ(ra.pixel(0, 0)[2], 0);
    EXPECT_EQ(ra.pixel(0, 0)[3], 128);
    // Two codes of slack, because premultiplied bytes have lost precision: green 64 divided by its
    // coverage is 64 x 255 / 128 = 127.5, not 128.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ra.rgba[i], rb.rgba[i], 2);
}

TEST(ImageSources, GreyMasksAreWhiteCoverage) {
    const std::uint8_t mask[2] = {0, 51};
    const Image m = Image::fromMask(2, 1, mask, 2);
    const Bitmap out = imageContext().renderBitmap(m, {0, 0, 2, 1}, ColourSpace::linear);
    EXPECT_EQ(out.pixel(0, 0)[3], 0);
    EXPECT_EQ(out.pixel(1, 0)[3], 51);
    // The bitmap holds straight colour, so a pixel of coverage 51/255 = 0.2 still reads full
    // white.
    EXPECT_EQ(out.pixel(1, 0)[0], 255);  // straight white
}

TEST(ImageSources, LinearGradientRunsBetweenItsPointsAndHoldsBeyond) {
    const Image g = Image::linearGradient({8, 0}, {24, 0}, ImageColour::linear(0, 0, 0, 1),
                                          ImageColour::linear(1, 1, 1, 1));
    const Bitmap out = imageContext().renderBitmap(g, {0, 0, 32, 2}, ColourSpace::linear);
    for (int x = 0; x < 32; ++x) {
        // Colour is taken at the pixel centre along a span of 16: x 7 gives -0.03, held at 0; x 8
        // gives 0.03, about code 8; x 24 gives 1.03, held at 1.
        const double expected = std::clamp((x + 0.5 - 8) / 16, 0.0, 1.0);
        EXPECT_NEAR(pixelAt(out, x, 1)[0], expected * 255, 1) << x;
    }
}

TEST(ImageSources, RadialGradientDependsOnDistanceOnly) {
    const Image g = Image::radialGradient({16, 16}, 4, 12, ImageColour::linear(1, 0, 0, 1),
                                          ImageColour::linear(0, 0, 1, 1));
    const Bitmap out = imageContext().renderBitmap(g, {0, 0, 32, 32}, ColourSpace::linear);
    EXPECT_NEAR(pixelAt(out, 16, 16)[0], 255, 1);  // inside radius0
    EXPECT_NEAR(pixelAt(out, 0, 0)[2], 255, 1);    // beyond radius1
    // Points at equal distance agree; the value at distance 8.5 from the centre is halfway.
    const double d = std::hypot(16 + 0.5 - 16, 24 + 0.5 - 16);
    // Runs from 0 at radius 4 to 1 at radius 12. Here d is about 8.51 and t about 0.56, so red is
    // expected near code 111.
    const double t = (d - 4) / 8;
    EXPECT_NEAR(pixelAt(out, 16, 24)[0], (1 - t) * 255, 1);
    // The three pixel centres lie at offsets (0.5, 8.5), (8.5, 0.5) and (-8.5, 0.5) from the
    // middle, the same distance in three directions, so their codes must match exactly.
    EXPECT_EQ(pixelAt(out, 16, 24)[0], pixelAt(out, 24, 16)[0]);
    EXPECT_EQ(pixelAt(out, 16, 24)[0], pixelAt(out, 7, 16)[0]);
}

TEST(ImageSources, RoundedRectangleCoversItsRectangleButNotItsCorners) {
    const Image r = Image::roundedRectangle({4, 4, 24, 16}, 6, ImageColour::white());
    EXPECT_EQ(r.extent(), (ImageRect{4, 4, 24, 16}));
    const Bitmap out = imageContext().renderBitmap(r, {0, 0, 32, 24}, ColourSpace::linear);
    EXPECT_EQ(pixelAt(out, 16, 12)[3], 255);  // centre
    EXPECT_EQ(pixelAt(out, 16, 4)[3], 255);   // bottom edge row, away from the corners
    // The centre (4.5, 4.5) is about 7.8 from the corner's arc centre (10, 10), well beyond the
    // radius of 6.
    EXPECT_EQ(pixelAt(out, 4, 4)[3], 0);      // the very corner is cut off
    EXPECT_EQ(pixelAt(out, 3, 12)[3], 0);     // outside
    // The rectangle ends at x 4 + 24 = 28, so column 28 is the first one outside.
    EXPECT_EQ(pixelAt(out, 28, 12)[3], 0);
    // Symmetric about the centre.
    EXPECT_EQ(pixelAt(out, 5, 6)[3], pixelAt(out, 26, 17)[3]);
}

TEST(ImageSources, MalformedSourcesAndAreasAreRefused) {
    Bitmap wrong(4, 4);
    // A 4x4 bitmap needs 64 bytes, so its stated size and its data now disagree.
    wrong.rgba.resize(10);
    EXPECT_THROW(Image::fromBitmap(wrong, ColourSpace::sRGB), ImageError);
    EXPECT_THROW(Image::fromBitmap(Bitmap(maxImageSide + 1, 1), ColourSpace::sRGB), ImageError);
    const std::uint8_t row[4] = {};
    // Two pixels need 8 bytes and the array holds 4, so the stride has to be refused before a
    // pixel is read.
    EXPECT_THROW(Image::fromBGRA(2, 1, row, 4, false, ColourSpace::sRGB), ImageError);  // stride < 8
    EXPECT_THROW(Image::fromLinearPixels(2, 2, std::vector<float>(3)), ImageError);
    // A bitmap without pixels is no error: it gives an empty picture.
    EXPECT_TRUE(Image::fromBitmap(Bitmap(), ColourSpace::sRGB).isEmpty());

    const Image solid = Image::colour(ImageColour::white());
    // An output area must be finite, not empty, on whole pixels and within the side limit. Each
    // entry breaks one of these: zero width, fractional origin, fractional width, too wide,
    // infinite.
    for (const ImageRect& bad : {ImageRect{0, 0, 0, 4}, ImageRect{0.5, 0, 4, 4}, ImageRect{0, 0, 4.5, 4},
                                 ImageRect{0, 0, double(maxImageSide) + 1, 1}, ImageRect::infinite()})
        EXPECT_THROW(imageContext().renderBitmap(solid, bad), ImageError);
    std::uint8_t small[8];
    // Four pixels need a stride of 16, and the buffer holds 8 bytes, so the refusal has to come
    // before the first write.
    EXPECT_THROW(imageContext().render(solid, {0, 0, 4, 1}, small, 8), ImageError);
}

TEST(ImageSources, OutputFormatsOrderChannelsAndAlphaAsAsked) {
    const Image half = Image::colour(ImageColour::linear(1, 0, 0, 0.5));
    std::uint8_t pixel[4];
    imageContext().render(half, {0, 0, 1, 1}, pixel, 4);  // BGRA, straight, BT.709
    // Straight output keeps red at 255 beside alpha 0.5, stored as 128; in BGRA order blue comes
    // first.
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(pixel[3], 128);
    ImageContext::Output output;
    output.format = PixelFormat::rgba8;
    output.premultiplied = true;
    output.space = ColourSpace::linear;
    imageContext().render(half, {0, 0, 1, 1}, pixel, 4, output);
    // Premultiplied in linear space, red is 1 x 0.5, the same code as alpha, and now comes first.
    EXPECT_EQ(pixel[0], 128);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 128);
    // Rows land `stride` bytes apart, top row first, whatever the stride; the padding is left alone.
    const Image halves = Image::colour(ImageColour::white()).cropped({0, 1, 3, 1});
    // Three pixels take 12 bytes: the strides cover tight rows, rows padded by a whole pixel, and
    // rows whose start is no multiple of 4.
    for (std::size_t stride : {std::size_t(12), std::size_t(16), std::size_t(14)}) {
        std::vector<std::uint8_t> rows(stride * 2, 7);
        imageContext().render(halves, {0, 0, 3, 2}, rows.data(), stride);
        EXPECT_EQ(rows[3], 255) << stride;         // top row: white
        EXPECT_EQ(rows[stride + 3], 0) << stride;  // bottom row: clear
        // With tight rows there is no padding, and byte 12 already belongs to the second row.
        if (stride > 12) {
            EXPECT_EQ(rows[12], 7) << stride;
        }
    }
}

}  // namespace
}  // namespace kestrune
