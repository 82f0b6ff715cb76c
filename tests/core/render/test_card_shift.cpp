// Cards moved between pixels without the image engine against the engine's own resampling of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/render/CardShift.h"
#include "KestruneCore/render/PlainFrame.h"

using kestrune::Bitmap;
using kestrune::ColourSpace;
using kestrune::Image;
using kestrune::ImageContext;
using kestrune::ImageRect;
namespace CardShift = kestrune::CardShift;
namespace PlainFrame = kestrune::PlainFrame;

namespace {

/// Random colours; every alpha 255, or, for a card, a mix of clear, opaque and partly covered pixels, with
/// runs of equal rows as a caption's box has them.
Bitmap randomPicture(int w, int h, bool card, unsigned seed) {
    std::mt19937 random(seed);
    Bitmap out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = out.pixel(x, y);
            if (card && y % 5 == 2 && y > 0) {
                std::copy(out.pixel(x, y - 1), out.pixel(x, y - 1) + 4, p);
                continue;
            }
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(random() & 255);
            const unsigned kind = random() % 3;
            p[3] = !card ? 255 : kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(random() & 255);
        }
    return out;
}

}  // namespace

TEST(CardShift, CardsBetweenPixelsLieAsTheImageEngineResamplesThem) {
    constexpr int W = 64, H = 48;
    const Bitmap picture = randomPicture(W, H, false, 3);
    const Bitmap card = randomPicture(40, 21, true, 4);
    struct Case {
        int x;
        double y;  // the card's top, rows top down
        double opacity;
    };
    // A hair, a quarter, a half and most of a pixel below a row; faded; hanging over the top and bottom edges.
    const Case cases[] = {{10, 14.013, 1.0}, {10, 14.25, 1.0}, {12, 9.5, 0.6}, {10, 14.87, 0.3},
                          {-6, -4.4, 1.0},   {30, 35.75, 0.9}, {10, 14.0, 1.0}};
    ImageContext& context = ImageContext::forThisThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " at " << c.opacity);
        Image placed = Image::fromBitmap(card, ColourSpace::sRGB).translated(c.x, H - c.y - card.height);
        if (c.opacity < 0.999) placed = placed.withOpacity(c.opacity);
        const Image engine = placed.composited(Image::fromBitmap(picture, ColourSpace::bt709));
        const Bitmap want = context.renderBitmap(engine, ImageRect{0, 0, W, H}, ColourSpace::bt709);

        const double top = std::floor(c.y);
        const Bitmap moved = CardShift::shiftedDown(card, c.y - top, c.opacity < 0.999);
        ASSERT_EQ(moved.width, card.width);
        ASSERT_EQ(moved.height, card.height + 1);
        Bitmap got = picture;
        PlainFrame::layCard(got.rgba.data(), W, H, W * 4, moved, c.x, static_cast<int>(top), c.opacity);
        int off = 0, worst = 0;
        for (std::size_t i = 0; i < got.rgba.size(); ++i) {
            if (i % 4 == 3) continue;
            const int d = std::abs(int(got.rgba[i]) - int(want.rgba[i]));
            worst = std::max(worst, d);
            off += d != 0;
        }
        // The moved card is held in 8-bit codes, the engine's in half floats: a blend of two rows may round
        // to a code beside the engine's, two away where a hair of a dark card covers a bright picture.
        EXPECT_LE(worst, 2);
        EXPECT_LE(off, W * H * 3 / 20);
    }
}

TEST(CardShift, RowsThatAgreeKeepTheirBytesAndTheEdgesFade) {
    Bitmap card(3, 2);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y) {
            std::uint8_t* p = card.pixel(x, y);
            p[0] = 200, p[1] = 30, p[2] = 90, p[3] = 255;
        }
    const Bitmap moved = CardShift::shiftedDown(card, 0.25);
    // The middle row blends two equal rows: the card's own bytes.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(std::vector<std::uint8_t>(moved.pixel(x, 1), moved.pixel(x, 1) + 4),
                                          std::vector<std::uint8_t>(card.pixel(x, 1), card.pixel(x, 1) + 4));
    // The top row keeps three quarters of its cover, the new bottom row a quarter; colours stay.
    EXPECT_EQ(moved.pixel(0, 0)[3], 191);
    EXPECT_EQ(moved.pixel(0, 2)[3], 64);
    for (int y : {0, 2}) EXPECT_EQ(moved.pixel(1, y)[0], 200);
    // Cut to the moved card's bounds: the edge row less than half covered goes.
    EXPECT_EQ(CardShift::shiftedDown(card, 0.25, true).pixel(0, 2)[3], 0);
    EXPECT_EQ(CardShift::shiftedDown(card, 0.25, true).pixel(0, 0)[3], 191);
    EXPECT_EQ(CardShift::shiftedDown(card, 0.75, true).pixel(0, 0)[3], 0);
    EXPECT_EQ(CardShift::shiftedDown(card, 0.75, true).pixel(0, 2)[3], 191);
    // Not moved: the card over a clear row.
    const Bitmap still = CardShift::shiftedDown(card, 0);
    EXPECT_EQ(still.pixel(2, 1)[3], 255);
    EXPECT_EQ(still.pixel(2, 2)[3], 0);
}
