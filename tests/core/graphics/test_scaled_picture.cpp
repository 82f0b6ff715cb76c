#include <gtest/gtest.h>

#include <array>
#include <random>

#include "KestruneCore/graphics/ScaledPicture.h"
#include "KestruneCore/media/PixelBuffers.h"

using namespace kestrune;

namespace {

using BGRA = std::array<std::uint8_t, 4>;
using RGBA = std::array<int, 4>;

FrameCache::Picture picture(int w, int h, int x, int y, const std::function<BGRA(int, int)>& at) {
    auto px = std::make_shared<FrameCache::Pixels>(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const BGRA p = at(i, j);
            std::copy(p.begin(), p.end(), px->row(j) + i * 4);
        }
    return {px, x, y};
}

RGBA rgba(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(ScaledPicture, AveragesAreaOnPremultipliedPixels) {
    const BGRA red{0, 0, 255, 255}, clear{0, 0, 0, 0};
    // The canvas's own size is the plain conversion.
    std::mt19937 random(3);
    const auto noise = picture(7, 5, 0, 0, [&](int, int) {
        const auto a = static_cast<std::uint8_t>(random() % 256);
        return BGRA{static_cast<std::uint8_t>(random() % (a + 1)), static_cast<std::uint8_t>(random() % (a + 1)),
                    static_cast<std::uint8_t>(random() % (a + 1)), a};
    });
    EXPECT_EQ(scaledPictureBitmap(noise, 7, 5, 7, 5).rgba, pictureBitmap(noise, 7, 5).rgba);

    // 10 x 10 down to 8 x 8 (the 1.25 oversampling), left half red: the edge stays where it was.
    const auto half = picture(10, 10, 0, 0, [&](int x, int) { return x < 5 ? red : clear; });
    const Bitmap down = scaledPictureBitmap(half, 10, 10, 8, 8);
    ASSERT_EQ(down.width, 8);
    ASSERT_EQ(down.height, 8);
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(rgba(down, 0, y), (RGBA{255, 0, 0, 255}));
        EXPECT_EQ(rgba(down, 3, y), (RGBA{255, 0, 0, 255}));
        EXPECT_EQ(rgba(down, 4, y), (RGBA{0, 0, 0, 0}));
        EXPECT_EQ(rgba(down, 7, y), (RGBA{0, 0, 0, 0}));
    }

    struct Case {
        const char* name;
        FrameCache::Picture picture;
        int canvasW, canvasH, w, h, x, y;
        RGBA expected;
    };
    const Case cases[] = {
        // Half of the area covered by opaque white: half opacity, the colour stays white.
        // Opaque white from the first pixel of a row on (a run that starts at the row's start).
        {"opaque white row", picture(4, 2, 0, 0, [](int, int) { return BGRA{255, 255, 255, 255}; }), 4, 2, 2, 1, 0,
         0, {255, 255, 255, 255}},
        {"half covered", picture(2, 1, 0, 0, [](int x, int) { return x == 0 ? BGRA{255, 255, 255, 255} : BGRA{}; }),
         2, 1, 1, 1, 0, 0, {255, 255, 255, 128}},
        // A half-transparent blue beside clear: a quarter opacity, still full blue.
        {"premultiplied", picture(2, 1, 0, 0, [](int x, int) { return x == 0 ? BGRA{128, 0, 0, 128} : BGRA{}; }), 2,
         1, 1, 1, 0, 0, {0, 0, 255, 64}},
        // A sprite placed at its offset on the canvas before scaling.
        {"sprite inside", picture(2, 2, 4, 4, [&](int, int) { return red; }), 10, 10, 5, 5, 2, 2, {255, 0, 0, 255}},
        {"sprite outside its place", picture(2, 2, 4, 4, [&](int, int) { return red; }), 10, 10, 5, 5, 1, 1,
         {0, 0, 0, 0}},
        // A sprite partly off the canvas keeps the part on it.
        {"sprite off the edge", picture(4, 4, -2, -2, [&](int, int) { return red; }), 8, 8, 4, 4, 0, 0,
         {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        const Bitmap b = scaledPictureBitmap(c.picture, c.canvasW, c.canvasH, c.w, c.h);
        ASSERT_EQ(b.width, c.w) << c.name;
        EXPECT_EQ(rgba(b, c.x, c.y), c.expected) << c.name;
    }
    // No pixels: a clear picture of the asked size.
    const Bitmap none = scaledPictureBitmap({}, 10, 10, 8, 8);
    EXPECT_EQ(none.width, 8);
    EXPECT_EQ(std::count(none.rgba.begin(), none.rgba.end(), 0), 8 * 8 * 4);
}

TEST(ScaledPicture, RowsHeldElsewhereScaleAsACopiedPicture) {
    // A grab's rows with padding at their ends, placed at an offset: the same bytes as the copied picture.
    std::mt19937 random(5);
    const auto noise = picture(9, 7, 1, -1, [&](int, int) {
        const auto a = static_cast<std::uint8_t>(random() % 256);
        return BGRA{static_cast<std::uint8_t>(random() % (a + 1)), 0, static_cast<std::uint8_t>(random() % (a + 1)), a};
    });
    const std::size_t stride = 9 * 4 + 12;
    std::vector<std::uint8_t> padded(stride * 7, 0xEE);
    for (int y = 0; y < 7; ++y) std::copy_n(noise.pixels->row(y), 9 * 4, padded.data() + stride * y);
    const PixelsView view{padded.data(), stride, 9, 7, 1, -1};
    EXPECT_EQ(scaledPixelsBitmap(view, 10, 8, 8, 6).rgba, scaledPictureBitmap(noise, 10, 8, 8, 6).rgba);
    EXPECT_TRUE(scaledPixelsBitmap(PixelsView{}, 10, 8, 8, 6).rgba == std::vector<std::uint8_t>(8 * 6 * 4, 0));
}

TEST(ScaledPicture, DrawnPixelsAnywhereInAClearRowAreKept) {
    // Rows clear but for one or two drawn pixels, at every place (the row's ends, inside and at the edges of
    // long clear runs): each shows in the output pixel over it, and nothing else is drawn.
    struct Case {
        int canvasW, w;
    };
    for (const Case c : {Case{70, 56}, Case{70, 35}, Case{33, 26}, Case{16, 13}, Case{17, 9}, Case{129, 103}}) {
        for (int x = 0; x < c.canvasW; ++x)
            for (const int second : {-1, c.canvasW - 1, x + 17}) {
                if (second >= c.canvasW || second == x) continue;
                const auto p = picture(c.canvasW, 3, 0, 0, [&](int i, int j) {
                    return j == 1 && (i == x || i == second) ? BGRA{0, 0, 200, 200} : BGRA{0, 0, 0, 0};
                });
                const Bitmap b = scaledPictureBitmap(p, c.canvasW, 3, c.w, 2);
                std::vector<bool> drawn(static_cast<std::size_t>(c.w), false);
                for (const int at : {x, second})
                    if (at >= 0) drawn[static_cast<std::size_t>(at * c.w / c.canvasW)] = true;
                for (int ox = 0; ox < c.w; ++ox) {
                    const int alpha = std::max(rgba(b, ox, 0)[3], rgba(b, ox, 1)[3]);
                    if (drawn[static_cast<std::size_t>(ox)])
                        EXPECT_GT(alpha, 0) << c.canvasW << " to " << c.w << ", pixels " << x << ", " << second
                                            << ": output " << ox;
                    // A neighbour may share a drawn pixel's area; a pixel far from both shows nothing.
                    const auto far = [&](int at) {
                        return at < 0 || std::abs(ox - at * c.w / c.canvasW) > 1;
                    };
                    if (far(x) && far(second))
                        EXPECT_EQ(alpha, 0) << c.canvasW << " to " << c.w << ", pixels " << x << ", " << second
                                            << ": output " << ox;
                }
            }
    }
}

TEST(ScaledPicture, ScaledBitmapsSayWhereTheirPixelsLie) {
    // The renderer's blend looks only inside the spans the scaled bitmap gives: every drawn output pixel
    // must lie inside its row's span, down and up, for pictures at an offset with clear rows and margins.
    std::mt19937 random(9);
    const auto spotted = picture(23, 17, 5, 3, [&](int i, int j) {
        if (j % 5 == 2 || i < j / 2 || random() % 4 == 0) return BGRA{0, 0, 0, 0};
        const auto a = static_cast<std::uint8_t>(1 + random() % 255);
        return BGRA{static_cast<std::uint8_t>(random() % (a + 1)), 0, a, a};
    });
    struct Case {
        int canvasW, canvasH, w, h;
    };
    for (const Case c : {Case{40, 30, 27, 20}, Case{40, 30, 13, 9}, Case{40, 30, 61, 44}, Case{31, 23, 30, 23}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Bitmap b = scaledPictureBitmap(spotted, c.canvasW, c.canvasH, c.w, c.h);
        ASSERT_TRUE(b.knowsRowSpans());
        int drawn = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const RGBA p = rgba(b, x, y);
                const bool inside = x >= b.rowSpans[y].first && x < b.rowSpans[y].second;
                if (!inside) {
                    EXPECT_EQ(p, (RGBA{0, 0, 0, 0})) << x << "," << y;
                }
                drawn += p[3] != 0;
            }
        EXPECT_GT(drawn, 0);
    }
}

TEST(ScaledPicture, BuffersGivenBackHoldNothingOfTheirEarlierPixels) {
    // Scaled bitmaps go into buffers that earlier pictures' users gave back: whatever such a buffer held
    // (any bytes with no spans known, any bytes inside spans that cover whole rows, another picture's
    // pixels and spans), the result has the bytes and spans of one made in a new buffer.
    std::mt19937 random(11);
    const auto spotted = picture(23, 17, 5, 3, [&](int i, int j) {
        if (j % 5 == 2 || i < j / 2 || random() % 4 == 0) return BGRA{0, 0, 0, 0};
        const auto a = static_cast<std::uint8_t>(1 + random() % 255);
        return BGRA{static_cast<std::uint8_t>(random() % (a + 1)), 0, a, a};
    });
    const auto full = picture(40, 30, 0, 0, [](int i, int j) {
        return BGRA{static_cast<std::uint8_t>(i * 6), static_cast<std::uint8_t>(j * 8), 90, 255};
    });
    const int w = 27, h = 20;
    PixelBuffers::release();
    const Bitmap expected = scaledPictureBitmap(spotted, 40, 30, w, h);
    ASSERT_TRUE(expected.knowsRowSpans());
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    Bitmap wholeRows(w, h);
    std::fill(wholeRows.rgba.begin(), wholeRows.rgba.end(), 0xAB);
    wholeRows.rowSpans.assign(h, {0, w});
    const std::vector<std::pair<const char*, std::function<void()>>> held{
        {"any bytes", [&] { PixelBuffers::giveBack(std::vector<std::uint8_t>(bytes, 0xCD)); }},
        {"whole-row spans", [&] { PixelBuffers::giveBack(Bitmap(wholeRows)); }},
        {"another picture", [&] { PixelBuffers::giveBack(scaledPictureBitmap(full, 40, 30, w, h)); }},
    };
    for (const auto& [what, giveBack] : held) {
        PixelBuffers::release();
        giveBack();
        const Bitmap again = scaledPictureBitmap(spotted, 40, 30, w, h);
        EXPECT_EQ(again.rgba, expected.rgba) << what;
        EXPECT_EQ(again.rowSpans, expected.rowSpans) << what;
    }
    PixelBuffers::release();
}

TEST(ScaledPicture, EveryAlphaAndValueTurnsStraightAsInThePlainConversion) {
    // Each premultiplied value v up to each alpha a, drawn as a 2 x 2 block and halved: the area means are
    // the pixels themselves, so the result must be the plain conversion's, byte for byte, for all of them.
    const auto at = [](int i, int j) {
        const int a = j, v = std::min(i, a);
        return BGRA{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(a - v),
                    static_cast<std::uint8_t>(v / 2), static_cast<std::uint8_t>(a)};
    };
    const auto single = picture(256, 256, 0, 0, at);
    const auto doubled = picture(512, 512, 0, 0, [&](int i, int j) { return at(i / 2, j / 2); });
    EXPECT_EQ(scaledPictureBitmap(doubled, 512, 512, 256, 256).rgba, pictureBitmap(single, 256, 256).rgba);
}
