#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <numbers>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageTransform.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::filled;
using testing::imageContext;
using testing::pixelAt;

// A 4x2 bitmap whose pixels tell where they came from: red = 40·column + 20, green = 100·(row from the
// bottom) + 50, linear output so the codes are the values.
Image labelled() {
    Bitmap b(4, 2);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 4; ++x) {
            auto* p = b.pixel(x, 1 - row);
            p[0] = static_cast<std::uint8_t>(40 * x + 20);
            p[1] = static_cast<std::uint8_t>(100 * row + 50);
            p[2] = 0;
            p[3] = 255;
        }
    return Image::fromBitmap(b, ColourSpace::linear);
}

Bitmap renderLinear(const Image& image, const ImageRect& rect) {
    return imageContext().renderBitmap(image, rect, ColourSpace::linear);
}

TEST(ImageGeometry, WholePixelTranslationsMovePixelsExactly) {
    const Image moved = labelled().translated(5, 3);
    EXPECT_EQ(moved.extent(), (ImageRect{5, 3, 4, 2}));
    const Bitmap out = renderLinear(moved, {0, 0, 12, 8});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 5 && x < 9 && y >= 3 && y < 5;
            const auto* p = pixelAt(out, x, y);
            if (!inside) {
                EXPECT_EQ(p[3], 0) << x << "," << y;
                continue;
            }
            EXPECT_EQ(p[0], 40 * (x - 5) + 20);
            EXPECT_EQ(p[1], 100 * (y - 3) + 50);
            EXPECT_EQ(p[3], 255);
        }
}

TEST(ImageGeometry, QuarterTurnsAndMirrorsPlacePixelsWhereExpected) {
    struct Case {
        const char* name;
        ImageTransform transform;
        ImageRect extent;
        int x, y;         // an output pixel
        int column, row;  // the source pixel expected there
    };
    const double quarter = std::numbers::pi / 2;
    const Case cases[] = {
        // Counter-clockwise quarter turn about the origin: (x, y) → (−y, x); source 4 wide 2 high.
        {"quarter turn", ImageTransform::rotation(quarter), {-2, 0, 2, 4}, -1, 3, 3, 0},
        {"quarter turn, other corner", ImageTransform::rotation(quarter), {-2, 0, 2, 4}, -2, 0, 0, 1},
        {"half turn", ImageTransform::rotation(2 * quarter), {-4, -2, 4, 2}, -1, -1, 0, 0},
        {"mirror",
         ImageTransform::scale(-1, 1).then(ImageTransform::translation(4, 0)),
         {0, 0, 4, 2},
         0,
         1,
         3,
         1},
    };
    for (const auto& c : cases) {
        const Image turned = labelled().transformed(c.transform);
        EXPECT_NEAR(turned.extent().x, c.extent.x, 1e-9) << c.name;
        EXPECT_NEAR(turned.extent().y, c.extent.y, 1e-9) << c.name;
        EXPECT_NEAR(turned.extent().width, c.extent.width, 1e-9) << c.name;
        EXPECT_NEAR(turned.extent().height, c.extent.height, 1e-9) << c.name;
        const Bitmap out = renderLinear(turned, c.extent.integral());
        const auto* p = pixelAt(out, c.x - int(c.extent.x), c.y - int(c.extent.y));
        EXPECT_NEAR(p[0], 40 * c.column + 20, 1) << c.name;
        EXPECT_NEAR(p[1], 100 * c.row + 50, 1) << c.name;
        EXPECT_EQ(p[3], 255) << c.name;
    }
}

TEST(ImageGeometry, ScalingInterpolatesBilinearlyBetweenPixelCentres) {
    // Two pixels, 0 and 200 red, scaled 4x wide: the centres land at 2 and 6, values in between are linear.
    Bitmap b(2, 1);
    b.pixel(0, 0)[0] = 0, b.pixel(0, 0)[3] = 255;
    b.pixel(1, 0)[0] = 200, b.pixel(1, 0)[3] = 255;
    const Image wide = Image::fromBitmap(b, ColourSpace::linear).scaled(4, 1);
    EXPECT_EQ(wide.extent(), (ImageRect{0, 0, 8, 1}));
    const Bitmap out = renderLinear(wide, {0, 0, 8, 1});
    const int expected[8] = {0, 0, 25, 75, 125, 175, 200, 200};
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(out.pixel(x, 0)[0], expected[x], 1) << x;
    // The outer half source pixel fades to clear: output centre 0.5 is source 0.125, coverage 0.625.
    EXPECT_NEAR(out.pixel(0, 0)[3], 0.625 * 255, 1);
}

TEST(ImageGeometry, EightBitPicturesMovedBetweenPixelsMatchTheirConvertedTexture) {
    // A picture moved to between pixels is read from its 8-bit bytes, filtered after matching each pixel
    // into the working space; the same picture first drawn into a texture of its own (a pass that reads its
    // input in place) is read filtered from that texture. Both within one 8-bit step, through zooms,
    // turns, fractional shifts and clamps, over the picture's soft edges and beyond them. The bytes: a
    // busy pattern with a transparent column band and a half-covered one, straight and premultiplied BGRA,
    // in BT.709 and sRGB.
    constexpr int w = 24, h = 18;
    std::vector<std::uint8_t> straight(w * h * 4), premultiplied(w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* s = &straight[(y * w + x) * 4];
            std::uint8_t* m = &premultiplied[(y * w + x) * 4];
            const int a = x < 3 ? 0 : (x < 6 ? 128 : 255);
            const int c[3] = {(x * 53 + y * 7) % 256, (x * 11 + y * 29) % 256, (x * y * 5) % 256};
            for (int k = 0; k < 3; ++k) s[2 - k] = std::uint8_t(c[k]), m[2 - k] = std::uint8_t(c[k] * a / 255);
            s[3] = m[3] = std::uint8_t(a);
        }
    static const ImageKernel ownPass("test_ownPass", ImageKernel::Kind::sampler, 1, {}, "return src0(p);");
    const ImagePoint centre{11.3, 8.6};
    struct Move {
        const char* name;
        ImageTransform map;
        bool clamped;
    };
    const Move moves[] = {
        {"zoom 1.15", ImageTransform::translation(-centre.x, -centre.y).then(ImageTransform::scale(1.15, 1.15))
                          .then(ImageTransform::translation(centre.x, centre.y)), true},
        {"zoom 0.6", ImageTransform::scale(0.6, 0.6).then(ImageTransform::translation(4.25, 3.5)), false},
        {"shift", ImageTransform::translation(2.3, -1.7), false},
        {"turn", ImageTransform::rotation(0.4).then(ImageTransform::translation(6, -3)), true},
    };
    for (const bool pre : {false, true})
        for (const ColourSpace space : {ColourSpace::bt709, ColourSpace::sRGB}) {
            const Image picture =
                Image::fromBGRA(w, h, (pre ? premultiplied : straight).data(), w * 4, pre, space);
            const Image converted = ownPass.apply(picture.extent(), {picture}, {});
            for (const Move& move : moves) {
                auto moved = [&](const Image& i) {
                    return (move.clamped ? i.clampedToExtent() : i).transformed(move.map);
                };
                const ImageRect area{-4, -4, w + 8.0, h + 8.0};
                const Bitmap direct = imageContext().renderBitmap(moved(picture), area, ColourSpace::sRGB);
                const Bitmap fromTexture = imageContext().renderBitmap(moved(converted), area, ColourSpace::sRGB);
                int worst = 0;
                for (std::size_t i = 0; i < direct.rgba.size(); ++i)
                    worst = std::max(worst, std::abs(int(direct.rgba[i]) - int(fromTexture.rgba[i])));
                EXPECT_LE(worst, 1) << move.name << (pre ? ", premultiplied" : ", straight")
                                    << (space == ColourSpace::sRGB ? ", sRGB" : ", BT.709");
            }
        }
}

TEST(ImageGeometry, TransformsChainInTheOrderTheyApply) {
    // Scale by 2 about the centre of an 8x8 square: translate, scale, translate back.
    const Image square = Image::colour(ImageColour::white()).cropped({2, 2, 4, 4});
    const ImageTransform aboutCentre = ImageTransform::translation(-4, -4)
                                           .then(ImageTransform::scale(2, 2))
                                           .then(ImageTransform::translation(4, 4));
    const Image grown = square.transformed(aboutCentre);
    EXPECT_EQ(grown.extent(), (ImageRect{0, 0, 8, 8}));
    const Bitmap out = renderLinear(grown, {0, 0, 8, 8});
    // Inside, full cover; the edge pixels are the magnified half-pixel edge of the crop (source 2.25 → 0.75
    // per axis at the corners).
    EXPECT_EQ(pixelAt(out, 1, 1)[3], 255);
    EXPECT_EQ(pixelAt(out, 4, 6)[3], 255);
    EXPECT_NEAR(pixelAt(out, 0, 0)[3], 0.5625 * 255, 1);
    EXPECT_NEAR(pixelAt(out, 7, 7)[3], 0.5625 * 255, 1);
    EXPECT_NEAR(pixelAt(out, 0, 4)[3], 0.75 * 255, 1);
    // Two transforms in a row equal their product.
    const Image twice = labelled().scaled(2, 2).translated(3, 1);
    const Image once =
        labelled().transformed(ImageTransform::scale(2, 2).then(ImageTransform::translation(3, 1)));
    EXPECT_EQ(twice.extent(), once.extent());
    EXPECT_EQ(renderLinear(twice, {0, 0, 12, 6}).rgba, renderLinear(once, {0, 0, 12, 6}).rgba);
}

TEST(ImageGeometry, CropsKeepOnlyTheirRectangle) {
    const Image cropped = labelled().cropped({1, 0, 2, 1});
    EXPECT_EQ(cropped.extent(), (ImageRect{1, 0, 2, 1}));
    const Bitmap out = renderLinear(cropped, {0, 0, 4, 2});
    EXPECT_EQ(pixelAt(out, 0, 0)[3], 0);
    EXPECT_EQ(pixelAt(out, 1, 0)[0], 60);
    EXPECT_EQ(pixelAt(out, 2, 0)[0], 100);
    EXPECT_EQ(pixelAt(out, 3, 0)[3], 0);
    EXPECT_EQ(pixelAt(out, 1, 1)[3], 0);
    // A crop off whole pixels covers the edge pixel partly.
    const Bitmap soft =
        renderLinear(Image::colour(ImageColour::white()).cropped({0, 0, 2.25, 1}), {0, 0, 4, 1});
    EXPECT_EQ(soft.pixel(1, 0)[3], 255);
    EXPECT_NEAR(soft.pixel(2, 0)[3], 64, 1);
    EXPECT_EQ(soft.pixel(3, 0)[3], 0);
    // Crops nest, and one outside the picture leaves nothing.
    EXPECT_EQ(labelled().cropped({0, 0, 3, 2}).cropped({2, 1, 5, 5}).extent(), (ImageRect{2, 1, 1, 1}));
    EXPECT_TRUE(labelled().cropped({10, 10, 2, 2}).isEmpty());
}

TEST(ImageGeometry, ClampingRepeatsTheEdgesOverTheWholePlane) {
    const Image clamped = labelled().clampedToExtent();
    EXPECT_TRUE(clamped.extent().isInfinite());
    const Bitmap out = renderLinear(clamped, {-3, -3, 10, 8});
    auto at = [&](int x, int y) { return pixelAt(out, x + 3, y + 3); };
    EXPECT_EQ(at(-3, -3)[0], 20);  // below left: the bottom-left pixel
    EXPECT_EQ(at(-3, -3)[1], 50);
    EXPECT_EQ(at(6, 4)[0], 140);  // above right: the top-right pixel
    EXPECT_EQ(at(6, 4)[1], 150);
    EXPECT_EQ(at(2, -2)[0], 100);  // straight below column 2
    EXPECT_EQ(at(2, -2)[3], 255);
    // Cropping an infinite picture makes it finite again; the blur-then-crop pattern keeps its colours.
    const Image back = clamped.cropped({0, 0, 4, 2});
    EXPECT_EQ(back.extent(), (ImageRect{0, 0, 4, 2}));
    EXPECT_EQ(renderLinear(back, {0, 0, 4, 2}).rgba, renderLinear(labelled(), {0, 0, 4, 2}).rgba);
    // A clamped picture moved keeps repeating the moved edges.
    const Bitmap moved = renderLinear(labelled().translated(10, 0).clampedToExtent(), {0, 0, 2, 1});
    EXPECT_EQ(moved.pixel(0, 0)[0], 20);
}

TEST(ImageGeometry, ExtentsFollowTheOperations) {
    const Image a = Image::colour(ImageColour::white()).cropped({0, 0, 10, 10});
    const Image b = Image::colour(ImageColour::black()).cropped({5, -5, 10, 10});
    EXPECT_EQ(a.composited(b).extent(), (ImageRect{0, -5, 15, 15}));
    const ImageRect turned = a.transformed(ImageTransform::rotation(std::numbers::pi / 4)).extent();
    EXPECT_NEAR(turned.width, 10 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(turned.midX(), 0, 1e-9);
    EXPECT_EQ(a.gaussianBlurred(2).extent(), (ImageRect{-6, -6, 22, 22}));
    EXPECT_TRUE(a.clampedToExtent().gaussianBlurred(2).extent().isInfinite());
    EXPECT_TRUE(Image().transformed(ImageTransform::scale(2, 2)).isEmpty());
    EXPECT_TRUE(a.transformed(ImageTransform::scale(0, 1)).isEmpty());
    EXPECT_EQ(Image().composited(b).extent(), b.extent());
}

}  // namespace
}  // namespace kestrune
