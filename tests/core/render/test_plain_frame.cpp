// Frames drawn without the image engine against the image engine's own drawing of the same card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/render/PlainFrame.h"

using kestrune::Bitmap;
using kestrune::ColourSpace;
using kestrune::Image;
using kestrune::ImageContext;
using kestrune::ImageRect;
namespace PlainFrame = kestrune::PlainFrame;

namespace {

/// Random colours; every alpha 255, or, for a card, a mix of clear, opaque and partly covered pixels.
Bitmap randomPicture(int w, int h, bool card, unsigned seed) {
    std::mt19937 random(seed);
    Bitmap out(w, h);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) out.rgba[i + c] = static_cast<std::uint8_t>(random() & 255);
        const unsigned kind = random() % 3;
        out.rgba[i + 3] = !card       ? 255
                          : kind == 0 ? 0
                          : kind == 1 ? 255
                                      : static_cast<std::uint8_t>(random() & 255);
    }
    return out;
}

}  // namespace

TEST(PlainFrame, CardsLieAsTheImageEngineLaysThem) {
    constexpr int W = 64, H = 48;
    const Bitmap picture = randomPicture(W, H, false, 1);
    const Bitmap card = randomPicture(40, 20, true, 2);
    struct Case {
        int x, y;
        double opacity;
    };
    // Inside, faded, and hanging over each edge.
    const Case cases[] = {{10, 14, 1.0}, {10, 14, 0.4}, {-8, -5, 1.0}, {40, 36, 0.75}};
    ImageContext& context = ImageContext::forThisThread();
    for (const Case& c : cases) {
        Image placed = Image::fromBitmap(card, ColourSpace::sRGB).translated(c.x, H - c.y - card.height);
        if (c.opacity < 0.999) placed = placed.withOpacity(c.opacity);
        const Image engine = placed.composited(Image::fromBitmap(picture, ColourSpace::bt709));
        const Bitmap want = context.renderBitmap(engine, ImageRect{0, 0, W, H}, ColourSpace::bt709);

        Bitmap got = picture;
        PlainFrame::layCard(got.rgba.data(), W, H, W * 4, card, c.x, c.y, c.opacity);
        int off = 0, worst = 0;
        for (std::size_t i = 0; i < got.rgba.size(); ++i) {
            if (i % 4 == 3) continue;
            const int d = std::abs(int(got.rgba[i]) - int(want.rgba[i]));
            worst = std::max(worst, d);
            off += d != 0;
        }
        // The engine keeps linear light in half floats: now and then a code rounds the other way.
        EXPECT_LE(worst, 1) << c.x << "," << c.y << " at " << c.opacity;
        EXPECT_LE(off, W * H * 3 / 50) << c.x << "," << c.y << " at " << c.opacity;
    }
}

TEST(PlainFrame, EncodesToTheNearestCode) {
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(PlainFrame::encodeBT709(
                      static_cast<float>(kestrune::decodeToLinear(ColourSpace::bt709, k / 255.0))),
                  k);
    EXPECT_EQ(PlainFrame::encodeBT709(-1.0f), 0);
    EXPECT_EQ(PlainFrame::encodeBT709(2.0f), 255);
}

TEST(PlainFrame, LayersOverAYuvPictureRedrawOnlyTheRowsTheyCover) {
    constexpr int W = 64, H = 48;
    std::mt19937 random(3);
    const std::shared_ptr<kestrune::YuvFrame> original = kestrune::YuvFrame::allocate(W, H);
    const kestrune::Yuv420Planes p = original->planes();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            p.y[y * p.yStride + x] = static_cast<std::uint8_t>(16 + random() % 220);
            if (y % 2 == 0 && x % 2 == 0) {
                p.u[y / 2 * p.uStride + x / 2] = static_cast<std::uint8_t>(16 + random() % 225);
                p.v[y / 2 * p.vStride + x / 2] = static_cast<std::uint8_t>(16 + random() % 225);
            }
        }
    // A card whose first three rows are clear, hanging over the left edge at an odd row; a second one
    // overlapping it; one that is clear throughout; one hanging over the top.
    Bitmap card = randomPicture(40, 12, true, 4);
    for (int i = 0; i < 40 * 3 * 4; i += 4) card.rgba[static_cast<std::size_t>(i) + 3] = 0;
    const Bitmap second = randomPicture(20, 6, true, 5);
    Bitmap clear(30, 10);
    const Bitmap top = randomPicture(10, 5, true, 6);
    const std::vector<PlainFrame::Layer> layers = {
        {&card, -8, 21, 1.0}, {&second, 30, 28, 0.6}, {&clear, 5, 2, 1.0}, {&top, 50, -2, 1.0}};
    const std::vector<std::pair<int, int>> covered = {{0, 4}, {24, 34}};  // rows, whole 2 x 2 blocks

    // What drawing the layers over the whole picture's RGBA and converting it all back gives.
    Bitmap rgba = original->toBitmap();
    for (const auto& l : layers) PlainFrame::layCard(rgba.rgba.data(), W, H, W * 4, *l.picture, l.x, l.y, l.opacity);
    const std::shared_ptr<kestrune::YuvFrame> whole = kestrune::YuvFrame::allocate(W, H);
    kestrune::rgbaToYuv420(rgba.rgba.data(), W * 4, false, W, 0, H, whole->planes());

    const std::shared_ptr<kestrune::YuvFrame> drawn = kestrune::YuvFrame::allocate(W, H);
    drawn->copyFrom(*original);
    PlainFrame::layOver(*drawn, layers);
    const kestrune::Yuv420Planes d = drawn->planes(), o = original->planes(), w = whole->planes();
    for (int y = 0; y < H; ++y) {
        bool inside = false;
        for (const auto& [from, to] : covered) inside = inside || (from <= y && y < to);
        const kestrune::Yuv420Planes& want = inside ? w : o;
        for (int x = 0; x < W; ++x) {
            ASSERT_EQ(d.y[y * d.yStride + x], want.y[y * want.yStride + x]) << x << "," << y << (inside ? " drawn" : "");
            if (y % 2 || x % 2) continue;
            ASSERT_EQ(d.u[y / 2 * d.uStride + x / 2], want.u[y / 2 * want.uStride + x / 2]) << x << "," << y;
            ASSERT_EQ(d.v[y / 2 * d.vStride + x / 2], want.v[y / 2 * want.vStride + x / 2]) << x << "," << y;
        }
    }
}
