// Frames drawn without the image engine against the image engine's own drawing of the same card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/RenderError.h"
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

namespace {

/// A 4:2:0 picture of noise: luma 16 … 235, chroma 16 … 240.
std::shared_ptr<kestrune::YuvFrame> noiseFrame(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    std::shared_ptr<kestrune::YuvFrame> frame = kestrune::YuvFrame::allocate(w, h);
    const kestrune::Yuv420Planes p = frame->planes();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            p.y[y * p.yStride + x] = static_cast<std::uint8_t>(16 + random() % 220);
            if (y % 2 == 0 && x % 2 == 0) {
                p.u[y / 2 * p.uStride + x / 2] = static_cast<std::uint8_t>(16 + random() % 225);
                p.v[y / 2 * p.vStride + x / 2] = static_cast<std::uint8_t>(16 + random() % 225);
            }
        }
    return frame;
}

/// A graphic of the frame's size as pages draw them: clear but for a translucent band across, a ramp of
/// alpha from clear to opaque, an opaque box, and a patch of random colours and alphas.
Bitmap pageGraphic(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    Bitmap g(w, h);
    const auto put = [&](int x, int y, int r, int gr, int b, int a) {
        std::uint8_t* p = g.pixel(x, y);
        p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(gr), p[2] = static_cast<std::uint8_t>(b);
        p[3] = static_cast<std::uint8_t>(a);
    };
    for (int y = h / 2; y < h / 2 + h / 5; ++y)
        for (int x = 0; x < w; ++x) put(x, y, 0, 0, 0, 115);
    for (int y = h / 8 + 1; y < h / 8 + 12; ++y)
        for (int x = 3; x < w - 3; ++x) put(x, y, 250, 200, 20, 255 * (x - 3) / (w - 7));
    for (int y = h - h / 6; y < h - h / 6 + 9; ++y)
        for (int x = w / 3 + 1; x < w / 3 + 30; ++x) put(x, y, 255, 255, 255, 255);
    for (int y = h / 4; y < h / 4 + 17; ++y)
        for (int x = w - 41; x < w - 4; ++x)
            put(x, y, random() & 255, random() & 255, random() & 255, (random() % 3) ? random() & 255 : 0);
    return g;
}

}  // namespace

TEST(PlainFrame, LayersBlendedInThePlanesGiveWhatTheRgbaRoundTripGives) {
    struct Case {
        const char* what;
        int width, height;
        bool page;  // a graphic of the frame's size, else cards of random pixels
        double opacity;
        int pageX = 0;  // the page graphic's left column
    };
    // Large enough for the drawing to be shared between threads, and small.
    const Case cases[] = {{"page graphic", 720, 480, true, 1.0},
                          {"page graphic faded", 320, 64, true, 0.55},
                          {"cards", 64, 48, false, 1.0},
                          {"cards faded", 64, 48, false, 0.4},
                          // A band of one translucent pixel whose run ends past whole groups of eight, from
                          // an odd column of the graphic.
                          {"page graphic at an odd offset", 526, 64, true, 1.0, -3},
                          {"page graphic at an odd offset, faded", 526, 64, true, 0.7, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<kestrune::YuvFrame> original = noiseFrame(c.width, c.height, 7);
        std::vector<Bitmap> pictures;
        std::vector<PlainFrame::Layer> layers;
        if (c.page) {
            pictures.push_back(pageGraphic(c.width, c.height, 8));
            layers.push_back({&pictures[0], c.pageX, 0, c.opacity});
        } else {
            // Overlapping, hanging over the left edge at an odd row, and over the bottom right corner.
            pictures = {randomPicture(40, 12, true, 4), randomPicture(20, 7, true, 5), randomPicture(15, 9, true, 6)};
            layers = {{&pictures[0], -7, 21, c.opacity}, {&pictures[1], 25, 27, 0.7}, {&pictures[2], 55, 43, c.opacity}};
        }
        const std::shared_ptr<kestrune::YuvFrame> want = kestrune::YuvFrame::allocate(c.width, c.height);
        want->copyFrom(*original);
        PlainFrame::layOver(*want, layers);
        const std::shared_ptr<kestrune::YuvFrame> got = kestrune::YuvFrame::allocate(c.width, c.height);
        PlainFrame::blendOver(*got, layers, original.get());

        // Which pixels some layer covers with a pixel not clear.
        std::vector<bool> covered(static_cast<std::size_t>(c.width) * c.height, false);
        for (const PlainFrame::Layer& l : layers)
            for (int y = 0; y < l.picture->height; ++y)
                for (int x = 0; x < l.picture->width; ++x)
                    if (l.picture->pixel(x, y)[3] && x + l.x >= 0 && x + l.x < c.width && y + l.y >= 0 &&
                        y + l.y < c.height)
                        covered[static_cast<std::size_t>((y + l.y) * c.width + x + l.x)] = true;
        const auto isCovered = [&](int x, int y) { return covered[static_cast<std::size_t>(y * c.width + x)]; };

        const kestrune::Yuv420Planes g = got->planes(), w = want->planes(), o = original->planes();
        int worst = 0, off = 0, drawn = 0;  // over the bytes of covered pixels and blocks
        const auto compare = [&](int a, int b) {
            worst = std::max(worst, std::abs(a - b));
            off += a != b;
            ++drawn;
        };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t luma = g.y[y * g.yStride + x];
                if (isCovered(x, y))
                    compare(luma, w.y[y * w.yStride + x]);
                else
                    ASSERT_EQ(luma, o.y[y * o.yStride + x]) << "clear pixel " << x << "," << y;
                if (x % 2 || y % 2) continue;
                const int at = y / 2 * g.uStride + x / 2;
                if (isCovered(x, y) || isCovered(x + 1, y) || isCovered(x, y + 1) || isCovered(x + 1, y + 1)) {
                    compare(g.u[at], w.u[y / 2 * w.uStride + x / 2]);
                    compare(g.v[y / 2 * g.vStride + x / 2], w.v[y / 2 * w.vStride + x / 2]);
                } else {
                    ASSERT_EQ(g.u[at], o.u[y / 2 * o.uStride + x / 2]) << "clear block " << x << "," << y;
                    ASSERT_EQ(g.v[y / 2 * g.vStride + x / 2], o.v[y / 2 * o.vStride + x / 2]) << x << "," << y;
                }
            }
        ASSERT_GT(drawn, 0);
        // The same conversions and the same arithmetic: the pixels drawn come out as the round trip's.
        EXPECT_EQ(worst, 0) << off << " of " << drawn << " bytes differ";
    }
    // The pixels to start from must be of the frame's size.
    const auto frame = kestrune::YuvFrame::allocate(64, 48);
    const Bitmap card = randomPicture(8, 8, true, 9);
    EXPECT_THROW(PlainFrame::blendOver(*frame, {{&card, 0, 0, 1.0}}, noiseFrame(64, 50, 1).get()), kestrune::RenderError);
}

namespace {

/// Each row's pixels from the first to the last that are not four zero bytes ({0, 0} for a row of zeros).
std::vector<std::pair<int, int>> tightSpans(const Bitmap& b) {
    std::vector<std::pair<int, int>> spans;
    for (int y = 0; y < b.height; ++y) {
        int from = b.width, to = 0;
        for (int x = 0; x < b.width; ++x) {
            const std::uint8_t* p = b.pixel(x, y);
            if (p[0] | p[1] | p[2] | p[3]) from = std::min(from, x), to = x + 1;
        }
        spans.emplace_back(from < to ? from : 0, from < to ? to : 0);
    }
    return spans;
}

bool samePlanes(const kestrune::YuvFrame& a, const kestrune::YuvFrame& b) {
    const kestrune::Yuv420Planes p = a.planes(), q = b.planes();
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(p.y + y * p.yStride, q.y + y * q.yStride, static_cast<std::size_t>(a.width())) != 0) return false;
        if (y % 2) continue;
        const auto half = static_cast<std::size_t>(a.width() / 2);
        if (std::memcmp(p.u + y / 2 * p.uStride, q.u + y / 2 * q.uStride, half) != 0 ||
            std::memcmp(p.v + y / 2 * p.vStride, q.v + y / 2 * q.vStride, half) != 0)
            return false;
    }
    return true;
}

}  // namespace

TEST(PlainFrame, PicturesThatSayWhereTheirPixelsLieBlendAsWhenTheRowsAreSearched) {
    // Graphics read from the cache carry their rows' spans, and the blend looks only inside them: whatever
    // the spans (exact, wider than the pixels, whole rows), the frame must be the one the search gives, and
    // spans that do not fit the picture are not used.
    constexpr int W = 720, H = 480;
    const std::shared_ptr<kestrune::YuvFrame> original = noiseFrame(W, H, 11);
    // A page graphic over the whole frame, and a small one hanging over the left and top edges at odd
    // offsets, one over the bottom right corner.
    const Bitmap page = pageGraphic(W, H, 12);
    const Bitmap small = pageGraphic(90, 60, 13);
    struct Placing {
        const Bitmap* picture;
        int x, y;
        double opacity;
    };
    const std::vector<Placing> placings = {{&page, 0, 0, 1.0}, {&small, -13, -7, 0.8}, {&small, W - 41, H - 25, 1.0}};
    struct SpansCase {
        const char* what;
        std::function<std::vector<std::pair<int, int>>(const Bitmap&)> spans;
    };
    const SpansCase cases[] = {
        {"exact", tightSpans},
        {"wider", [](const Bitmap& b) {
             auto s = tightSpans(b);
             for (auto& [from, to] : s)
                 if (from < to) from = std::max(0, from - 5), to = std::min(b.width, to + 3);
             return s;
         }},
        {"whole rows", [](const Bitmap& b) { return std::vector<std::pair<int, int>>(b.height, {0, b.width}); }},
        {"one row short", [](const Bitmap& b) {
             auto s = tightSpans(b);
             s.pop_back();
             return s;
         }},
        {"ending before they start", [](const Bitmap& b) {
             return std::vector<std::pair<int, int>>(b.height, {b.width, 0});
         }},
    };
    const std::shared_ptr<kestrune::YuvFrame> searched = kestrune::YuvFrame::allocate(W, H);
    std::vector<PlainFrame::Layer> plain;
    for (const Placing& p : placings) plain.push_back({p.picture, p.x, p.y, p.opacity});
    PlainFrame::blendOver(*searched, plain, original.get());
    ASSERT_FALSE(samePlanes(*searched, *original));
    for (const SpansCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bitmap> withSpans;
        for (const Placing& p : placings) {
            withSpans.push_back(*p.picture);
            withSpans.back().rowSpans = c.spans(*p.picture);
        }
        std::vector<PlainFrame::Layer> layers;
        for (std::size_t i = 0; i < placings.size(); ++i)
            layers.push_back({&withSpans[i], placings[i].x, placings[i].y, placings[i].opacity});
        const std::shared_ptr<kestrune::YuvFrame> got = kestrune::YuvFrame::allocate(W, H);
        PlainFrame::blendOver(*got, layers, original.get());
        EXPECT_TRUE(samePlanes(*got, *searched));
        // Drawn in place, as the renderer draws on a decoded picture nobody else holds.
        const std::shared_ptr<kestrune::YuvFrame> inPlace = kestrune::YuvFrame::allocate(W, H);
        inPlace->copyFrom(*original);
        PlainFrame::blendOver(*inPlace, layers);
        EXPECT_TRUE(samePlanes(*inPlace, *searched));
        // Laid over RGBA pixels, as plain frames decoded to RGBA, freeze and graded frames lay them.
        Bitmap rgba = original->toBitmap(), rgbaSearched = rgba;
        for (std::size_t i = 0; i < placings.size(); ++i) {
            PlainFrame::layCard(rgba.rgba.data(), W, H, W * 4, withSpans[i], placings[i].x, placings[i].y,
                                placings[i].opacity);
            PlainFrame::layCard(rgbaSearched.rgba.data(), W, H, W * 4, *placings[i].picture, placings[i].x,
                                placings[i].y, placings[i].opacity);
        }
        EXPECT_TRUE(rgba.rgba == rgbaSearched.rgba);
    }
}
