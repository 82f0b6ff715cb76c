// Frames drawn without the image engine against the image engine's own drawing of the same card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "KestruneCore/image/ImageContext.h"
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
