#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/BRollLayer.h"
#include "KestruneCore/look/BRollMotion.h"
#include "KestruneCore/look/SubjectMask.h"
#include "KestruneCore/look/ShapeMasks.h"
#include "tests/core/look/LayerTesting.h"

namespace kestrune {
namespace {

using testing::alphaBounds;
using testing::at;
using testing::expectColour;
using testing::motion;
using testing::Pixel;
using testing::rendered;
using testing::solid;
using Rect = EditDocument::Rect;

const ImageRect canvas{0, 0, 64, 64};
const Rect box{16, 16, 32, 32};  // on the 64 × 64 canvas at scale 1: the output rect (16, 16, 32, 32)
const Pixel red{1, 0, 0, 1};

EditDocument::BRoll card(double from = 0, double to = 10) {
    EditDocument::BRoll b;
    b.clip = "c";
    b.from = from;
    b.to = to;
    b.box = box;
    return b;
}

struct Drawn {
    Bitmap bitmap;
    Pixel at(int x, int y) const { return testing::at(bitmap, x, y); }
    ImageRect bounds(double threshold = 0.5) const { return alphaBounds(bitmap, threshold); }
};

// A subject finder that answers a disc of a quarter of the picture's width about its middle (radius 8 on
// the 32-pixel card), and one that finds nothing.
class DiscSubject final : public SubjectMask {
public:
    std::optional<Mask> mask(const Bitmap& picture) const override {
        Mask m{picture.width, picture.height, std::vector<std::uint8_t>(std::size_t(picture.width) * picture.height)};
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x)
                if (std::hypot(x + 0.5 - m.width / 2.0, y + 0.5 - m.height / 2.0) < m.width / 4.0)
                    m.values[std::size_t(y) * m.width + x] = 255;
        return m;
    }
};
class NoSubject final : public SubjectMask {
public:
    std::optional<Mask> mask(const Bitmap&) const override { return std::nullopt; }
};
const DiscSubject discSubject;
const NoSubject noSubject;

class BRollTest : public ::testing::Test {
protected:
    Drawn draw(const EditDocument::BRoll& b, double t, const Image& picture = solid(1, 0, 0, {0, 0, 64, 64}),
               const BRollSources& sources = {}, double scale = 1) {
        const Rect r = *rect(b, 64 / scale, 64 / scale);
        return {rendered(drawBRoll(b, picture, r, t, canvas, scale, masks, sources), canvas)};
    }
    ShapeMasks masks;
};

TEST(BRollRect, LayoutsOnTheCanvas) {
    struct Case {
        std::optional<std::string> layout;
        std::optional<Rect> expected;
    };
    const Case cases[] = {
        {"pip", Rect{604.8, 153.6, 410.4, 729.6}},
        {"wide", Rect{64.8, 576, 950.4, 534.6}},
        {"card", Rect{86.4, 384, 907.2, 907.2}},
        {"circle", Rect{216, 345.6, 648, 648}},
        {"top", Rect{0, 0, 1080, 960}},
        {"bottom", Rect{0, 960, 1080, 960}},
        {"left", Rect{0, 0, 540, 1920}},
        {"right", Rect{540, 0, 540, 1920}},
        {"full", std::nullopt},
        {std::nullopt, std::nullopt},
        {"Card", std::nullopt},
        {"sideways", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.value_or("(none)"));
        EditDocument::BRoll b;
        b.layout = c.layout;
        const auto r = rect(b, 1080, 1920);
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (!r) continue;
        EXPECT_NEAR(r->x, c.expected->x, 1e-9);
        EXPECT_NEAR(r->y, c.expected->y, 1e-9);
        EXPECT_NEAR(r->w, c.expected->w, 1e-9);
        EXPECT_NEAR(r->h, c.expected->h, 1e-9);
    }
    // A box is the rect whatever the layout says, "full" included.
    EditDocument::BRoll boxed;
    boxed.layout = "full";
    boxed.box = Rect{1, 2, 3, 4};
    EXPECT_EQ(rect(boxed, 1080, 1920), (Rect{1, 2, 3, 4}));
}

TEST_F(BRollTest, CardsLandOnTheirLayoutRects) {
    // Document y runs down, image y up: a layout rect (x, y, w, h) covers (x, 64 − y − h, w, h) here.
    struct Case {
        const char* layout;
        ImageRect expected;  // whole pixels covered more than half
    };
    const Case cases[] = {
        {"top", {0, 32, 64, 32}},
        {"bottom", {0, 0, 64, 32}},
        {"left", {0, 0, 32, 64}},
        {"right", {32, 0, 32, 64}},
        {"card", {5, 0, 54, 51}},    // (5.12, -2.56, 53.76, 53.76), cut by the canvas
        {"pip", {36, 16, 24, 43}},   // (35.84, 15.64, 24.32, 43.24)
        {"wide", {4, 13, 56, 32}},   // (3.84, 13.12, 56.32, 31.68)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        EditDocument::BRoll b = card();
        b.box.reset();
        b.layout = c.layout;
        const Drawn d = draw(b, 1);
        EXPECT_EQ(d.bounds(), c.expected);
        const ImageRect e = c.expected;
        expectColour(d.at(int(e.midX()), int(e.midY())), red);
    }
}

TEST_F(BRollTest, PictureCoversTheRectAboutItsCentre) {
    // A 32 × 8 picture, green on the left half and blue on the right, into a 32 × 32 box: scaled by 4 to
    // 128 × 32 about its centre, so the box shows the middle quarter, half green and half blue.
    const Image picture = solid(0, 1, 0, {0, 0, 16, 8}).composited(solid(0, 0, 1, {16, 0, 16, 8}));
    const Drawn d = draw(card(), 1, picture);
    EXPECT_EQ(d.bounds(), (ImageRect{16, 16, 32, 32}));
    expectColour(d.at(20, 24), {0, 1, 0, 1});
    expectColour(d.at(28, 40), {0, 1, 0, 1});
    expectColour(d.at(36, 24), {0, 0, 1, 1});
    expectColour(d.at(44, 40), {0, 0, 1, 1});
}

TEST_F(BRollTest, ZoomKeyframesScaleAboutTheRectCentre) {
    // A white square a quarter of the picture wide is 8 pixels wide in the 32-pixel box at zoom 1.
    const Image picture = solid(1, 1, 1, {6, 6, 4, 4}).composited(solid(0, 0, 0, {0, 0, 16, 16}));
    const auto whiteWidth = [](const Drawn& d) {
        int n = 0;
        for (int x = 0; x < 64; ++x) n += d.at(x, 32)[0] > 0.5;
        return n;
    };
    struct Case {
        std::vector<double> zoom;
        double t;
        int width;
    };
    const Case cases[] = {
        {{}, 5, 8},
        {{1.5}, 0, 12},
        {{1.5}, 9.9, 12},
        {{1, 3, 1}, 0, 8},
        {{1, 3, 1}, 5, 24},   // the middle key at the middle of the window
        {{1, 3, 1}, 2.5, 16}, // linear between keys
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.zoom) + " at " + std::to_string(c.t));
        EditDocument::BRoll b = card();
        b.zoom = c.zoom;
        const Drawn d = draw(b, c.t, picture);
        EXPECT_NEAR(whiteWidth(d), c.width, 1);
        EXPECT_EQ(d.bounds(), (ImageRect{16, 16, 32, 32}));  // still cut to the rect
    }
}

TEST(LayerMotionProgress, TimesDelaysAndZeroDurations) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        EditDocument::LayerMotion motion;
        bool entering;
        double t;
        double expected;
    };
    const Case cases[] = {
        {"entrance start", motion("fade", 1.0), true, 2, 0},
        {"entrance half", motion("fade", 1.0), true, 2.5, 0.5},
        {"entrance default duration", motion("fade", std::nullopt), true, 2.15, 0.5},
        {"entrance during delay", motion("fade", 1.0, std::nullopt, 0.5), true, 2.25, -0.25},
        {"entrance after delay", motion("fade", 1.0, std::nullopt, 0.5), true, 3, 0.5},
        {"exit ignores delay", motion("fade", 1.0, std::nullopt, 5.0), false, 11.5, 0.5},
        {"zero duration at its start", motion("fade", 0.0), true, 2, 1},
        {"zero duration later", motion("fade", 0.0), true, 7, 1},
        {"zero duration in its delay", motion("fade", 0.0, std::nullopt, 0.5), true, 2.4, -1},
        {"zero duration at its delay's end", motion("fade", 0.0, std::nullopt, 0.5), true, 2.5, 1},
        {"negative duration", motion("fade", -1.0), true, 2, 1},
        {"zero-duration exit", motion("fade", 0.0), false, 11.99, 1},
        {"time not a number", motion("fade", 1.0), true, nan, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double p = layerMotionProgress(c.motion, c.entering, 2, 12, c.t, 0.3);
        EXPECT_FALSE(std::isnan(p));
        EXPECT_NEAR(p, c.expected, 1e-9);
    }
}

TEST_F(BRollTest, EnterAndExitOpacityEnvelopes) {
    // The layer runs from 0 to 10; "out" eases 1 − (1 − p)³, so half way is 0.875.
    struct Case {
        const char* name;
        std::optional<EditDocument::LayerMotion> enter, exit;
        double t;
        double alpha;
    };
    const Case cases[] = {
        {"fade in, start", motion("fade"), std::nullopt, 0, 0},
        {"fade in, half", motion("fade"), std::nullopt, 0.5, 0.875},
        {"fade in, done", motion("fade"), std::nullopt, 1, 1},
        {"fade out, half", std::nullopt, motion("fade"), 9.5, 0.875},
        {"fade out, near the end", std::nullopt, motion("fade"), 9.9, 1 - 0.9 * 0.9 * 0.9},
        {"delayed entrance hidden", motion("fade", 1.0, std::nullopt, 0.5), std::nullopt, 0.25, 0},
        {"delayed entrance half", motion("fade", 1.0, std::nullopt, 0.5), std::nullopt, 1, 0.875},
        {"zero-duration entrance at its start", motion("fade", 0.0), std::nullopt, 0, 1},
        {"zero-duration entrance in its delay", motion("fade", 0.0, std::nullopt, 0.5), std::nullopt, 0.25, 0},
        {"zero-duration entrance after its delay", motion("fade", 0.0, std::nullopt, 0.5), std::nullopt, 0.5, 1},
        {"cut does nothing", motion("cut"), std::nullopt, 0, 1},
        {"zoom fades with the ease", motion("zoom"), std::nullopt, 0.5, 0.875},
        {"pop fades linearly", motion("pop"), std::nullopt, 0.2, 0.5},
        {"spin fades faster", motion("spin"), std::nullopt, 0.1, 0.3},
        {"slide keeps opacity", motion("slide", 1.0, "right"), std::nullopt, 0.5, 1},
        // Overlapping motions: the exit's opacity replaces the entrance's; a slide exit sets none.
        {"fade exit replaces fade entrance", motion("fade", 20.0), motion("fade"), 9.5, 0.875},
        {"slide exit keeps fade entrance", motion("fade", 20.0), motion("slide", 1.0, "up"), 5,
         1 - 0.75 * 0.75 * 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditDocument::BRoll b = card();
        b.enter = c.enter;
        b.exit = c.exit;
        const Drawn d = draw(b, c.t);
        EXPECT_NEAR(d.at(32, 32)[3], c.alpha, 0.01);
    }
}

TEST_F(BRollTest, MotionsMoveAndScaleTheCard) {
    // Half way through a 1 s motion e = 0.875: a slide is 1/8 of the canvas (8 pixels) away.
    const double back = 1 + 2.70158 * -0.512 + 1.70158 * 0.64;  // the "back" ease at 0.2
    struct Case {
        const char* name;
        std::optional<EditDocument::LayerMotion> enter, exit;
        double t;
        ImageRect bounds;
        double threshold = 0.5;
    };
    const Case cases[] = {
        {"slide in from the right, travelling left", motion("slide", 1.0, "left"), std::nullopt, 0.5, {24, 16, 32, 32}},
        {"slide in with dir right comes from the left", motion("slide", 1.0, "right"), std::nullopt, 0.5, {8, 16, 32, 32}},
        {"default entrance rises from below", motion("slide"), std::nullopt, 0.5, {16, 8, 32, 32}},
        {"default exit falls", std::nullopt, motion("slide"), 9.5, {16, 8, 32, 32}},
        {"exit to the right", std::nullopt, motion("slide", 1.0, "right"), 9.5, {24, 16, 32, 32}},
        {"slide starts off the canvas", motion("slide", 1.0, "left"), std::nullopt, 0, {}},
        // Pop: scale 0.55 + 0.45 e about the centre, at opacity 0.5.
        {"pop", motion("pop"), std::nullopt, 0.2,
         {std::round(32 - 16 * (0.55 + 0.45 * back)), std::round(32 - 16 * (0.55 + 0.45 * back)),
          std::round(32 + 16 * (0.55 + 0.45 * back)) - std::round(32 - 16 * (0.55 + 0.45 * back)),
          std::round(32 + 16 * (0.55 + 0.45 * back)) - std::round(32 - 16 * (0.55 + 0.45 * back))},
         0.25},
        // Drop: starts a quarter of the canvas higher.
        {"drop", motion("drop"), std::nullopt, 0.2, {16, std::round(16 + 16 * (1 - back)), 32, 32}},
        // Zoom: 1.25 − 0.25 e about the centre, at opacity e: at p = 0.25, 1.1055 × 32 pixels at 0.578.
        {"zoom", motion("zoom"), std::nullopt, 0.25, {14, 14, 36, 36}, 0.25},
        {"flip starts edge-on", motion("flip"), std::nullopt, 0, {}},
        {"flip done", motion("flip"), std::nullopt, 1, {16, 16, 32, 32}},
        {"swirl stays cut to the rect", motion("swirl"), std::nullopt, 0.5, {16, 16, 32, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditDocument::BRoll b = card();
        b.enter = c.enter;
        b.exit = c.exit;
        EXPECT_EQ(draw(b, c.t).bounds(c.threshold), c.bounds);
    }
}

TEST_F(BRollTest, CarouselTurnsAndTravels) {
    EditDocument::BRoll b = card();
    b.enter = motion("carousel");
    // At the start it is turned by 0.9 and moved 0.7 of the canvas to the right: off the canvas.
    EXPECT_EQ(draw(b, 0).bounds(), ImageRect());
    // Half way: turned by 0.1125 (barely narrower, the picture leaning a little further along the turn) and
    // 5.6 pixels to the right.
    const ImageRect half = draw(b, 0.5).bounds();
    EXPECT_NEAR(half.midX(), 32 + 5.6, 2);
    EXPECT_NEAR(half.width, 32, 1);
    // With dir "right" the mirror image: it comes from the left.
    b.enter->dir = "right";
    const ImageRect mirrored = draw(b, 0.5).bounds();
    EXPECT_NEAR(mirrored.midX(), 64 - half.midX(), 0.6);
    EXPECT_EQ(mirrored.width, half.width);
}

TEST_F(BRollTest, WipeRevealsFromTheLeftEdge) {
    // At scale 1/16 the wipe's margin of 400 units is 25 pixels: at the start only those show.
    EditDocument::BRoll b = card();
    b.box = Rect{256, 256, 512, 512};  // (16, 16, 32, 32) on the canvas
    b.enter = motion("wipe");
    EXPECT_EQ(draw(b, 0, solid(1, 0, 0, {0, 0, 64, 64}), {}, 1.0 / 16).bounds(), (ImageRect{16, 16, 25, 32}));
    EXPECT_EQ(draw(b, 1, solid(1, 0, 0, {0, 0, 64, 64}), {}, 1.0 / 16).bounds(), (ImageRect{16, 16, 32, 32}));
}

TEST_F(BRollTest, ShapesBordersCardsShadowAndTilt) {
    {
        SCOPED_TRACE("circle layout with a box: cut to a circle, shape ignored");
        EditDocument::BRoll b = card();
        b.layout = "circle";
        b.shape = "rect";
        const Drawn d = draw(b, 1);
        EXPECT_LT(d.at(17, 17)[3], 0.05);
        EXPECT_LT(d.at(46, 46)[3], 0.05);
        expectColour(d.at(32, 32), red);
        expectColour(d.at(17, 32), red);
    }
    {
        SCOPED_TRACE("radius rounds the corners");
        EditDocument::BRoll b = card();
        b.radius = 8;
        const Drawn d = draw(b, 1);
        EXPECT_LT(d.at(16, 16)[3], 0.05);
        expectColour(d.at(16, 32), red);
        expectColour(d.at(20, 20), red);
    }
    {
        SCOPED_TRACE("border around the picture; an unreadable colour is white");
        EditDocument::BRoll b = card();
        b.border = EditDocument::Border{3, std::string("#00ff00")};
        Drawn d = draw(b, 1);
        expectColour(d.at(14, 32), {0, 1, 0, 1});
        expectColour(d.at(32, 49), {0, 1, 0, 1});
        expectColour(d.at(32, 32), red);
        EXPECT_LT(d.at(11, 32)[3], 0.05);
        b.border->color = "nope";
        d = draw(b, 1);
        expectColour(d.at(14, 32), {1, 1, 1, 1});
    }
    {
        SCOPED_TRACE("backing cards: first furthest back, one offset value for both axes");
        EditDocument::BRoll b = card();
        b.backing = std::vector<EditDocument::Backing>{{"#0000ff", std::vector<double>{8}, std::nullopt},
                                                       {"#00ff00", std::vector<double>{4}, std::nullopt}};
        const Drawn d = draw(b, 1);
        expectColour(d.at(50, 14), {0, 1, 0, 1});   // both cards: the second shows
        expectColour(d.at(54, 10), {0, 0, 1, 1});   // the first alone
        expectColour(d.at(32, 32), red);            // the picture over both
        EXPECT_LT(d.at(14, 50)[3], 0.05);           // nothing up and left
    }
    {
        SCOPED_TRACE("backing card without offset (or an empty one) sits 18 right and 18 down");
        for (const auto& offset : {std::optional<std::vector<double>>(), std::optional(std::vector<double>{})}) {
            EditDocument::BRoll b = card();
            b.backing = std::vector<EditDocument::Backing>{{"#0000ff", offset, std::nullopt}};
            const Drawn d = draw(b, 1);
            expectColour(d.at(62, 1), {0, 0, 1, 1});   // the card covers (34, -2, 32, 32)
            expectColour(d.at(40, 4), {0, 0, 1, 1});
            EXPECT_LT(d.at(62, 40)[3] + d.at(2, 2)[3], 0.05);
        }
    }
    {
        SCOPED_TRACE("a tilted backing card turns about the rect's centre after its offset");
        EditDocument::BRoll b = card();
        b.box = Rect{8, 24, 48, 16};  // (8, 24, 48, 16) on the canvas, centre (32, 32)
        b.backing = std::vector<EditDocument::Backing>{{"#0000ff", std::vector<double>{0, 0}, 90.0}};
        const Drawn d = draw(b, 1);
        expectColour(d.at(32, 10), {0, 0, 1, 1});
        expectColour(d.at(32, 53), {0, 0, 1, 1});
        expectColour(d.at(10, 32), red);
        EXPECT_LT(d.at(20, 10)[3], 0.05);
    }
    {
        SCOPED_TRACE("shadow falls below the card");
        EditDocument::BRoll b = card();
        EXPECT_LT(draw(b, 1).at(32, 8)[3], 0.01);
        b.shadow = true;
        const Pixel p = draw(b, 1).at(32, 8);
        EXPECT_GT(p[3], 0.1);
        EXPECT_LT(p[3], 0.45);
        EXPECT_LT(p[0], 0.02);
        EXPECT_LT(draw(b, 1).at(32, 60)[3], p[3]);  // less above than below
    }
    {
        SCOPED_TRACE("tilt turns the whole layer about the rect's centre");
        EditDocument::BRoll b = card();
        b.box = Rect{8, 24, 48, 16};
        b.tilt = 90;
        EXPECT_EQ(draw(b, 1).bounds(), (ImageRect{24, 8, 16, 48}));
    }
}

TEST_F(BRollTest, KeptDecorationMatchesDrawingItAndFollowsTheRecord) {
    // With an image context the border, backing cards and shadow are drawn once and kept; the card must look
    // as it does when they are drawn on every call, and a change of the record must not find the old ones.
    EditDocument::BRoll b = card();
    b.radius = 6;
    b.border = EditDocument::Border{3, std::string("#00ff00")};
    b.shadow = true;
    EditDocument::Backing back;
    back.color = "#0000ff";
    back.tilt = 8;
    b.backing = std::vector<EditDocument::Backing>{back, back};
    b.enter = motion("pop", 1.0);
    BRollSources kept;
    kept.context = &testing::imageContext();
    for (const auto& [t, tilt] : {std::pair{0.3, 0.0}, std::pair{2.0, 0.0}, std::pair{2.0, 5.0}}) {
        SCOPED_TRACE(::testing::Message() << "t " << t << " tilt " << tilt);
        b.tilt = tilt;
        const Drawn direct = draw(b, t);
        const Drawn first = draw(b, t, solid(1, 0, 0, {0, 0, 64, 64}), kept);
        const Drawn again = draw(b, t, solid(1, 0, 0, {0, 0, 64, 64}), kept);
        for (const Drawn* d : {&first, &again}) {
            int worst = 0;
            for (std::size_t i = 0; i < direct.bitmap.rgba.size(); ++i)
                worst = std::max(worst, std::abs(int(d->bitmap.rgba[i]) - int(direct.bitmap.rgba[i])));
            EXPECT_LE(worst, 1);
        }
    }
    b.tilt.reset();
    expectColour(draw(b, 2, solid(1, 0, 0, {0, 0, 64, 64}), kept).at(14, 32), {0, 1, 0, 1});
    b.border->color = "#ffffff";
    expectColour(draw(b, 2, solid(1, 0, 0, {0, 0, 64, 64}), kept).at(14, 32), {1, 1, 1, 1});
}

TEST_F(BRollTest, BackingCardsAreBounded) {
    // Only the first maxBackingCards cards of a long list are drawn: here the 64th stops at 64 pixels
    // right of the card's corner, and none of the later ones (which would reach further) shows.
    EditDocument::BRoll b = card();
    b.box = Rect{0, 62, 2, 2};  // (0, 0, 2, 2) on the canvas
    std::vector<EditDocument::Backing> cards;
    for (int i = 1; i <= 1000; ++i)
        cards.push_back({"#0000ff", std::vector<double>{double(i) * 60 / 64, 0}, std::nullopt});
    b.backing = cards;
    const Drawn d = draw(b, 1);
    expectColour(d.at(59, 1), {0, 0, 1, 1});
    EXPECT_LT(d.at(62, 1)[3], 0.05);
}

TEST_F(BRollTest, FullyDressedCardsRenderInEveryMotion) {
    // Everything at once: a sticker with border, cards, shadow, tilt, grade and zoom, under each motion.
    EditDocument::BRoll b = card();
    b.sticker = true;
    b.radius = 6;
    b.border = EditDocument::Border{3, std::string("#00ff00")};
    b.backing = std::vector<EditDocument::Backing>{{"#0000ff", std::nullopt, 5.0}, {"#ff00ff", std::vector<double>{4}, -3.0},
                                                   {"#ffff00", std::vector<double>{-6, 2}, std::nullopt}};
    b.shadow = true;
    b.tilt = 4;
    b.zoom = std::vector<double>{1, 1.3};
    b.grade = edit::Grade{};
    b.grade->saturation = 1.4;
    b.grade->bloom = 0.5;
    const BRollSources sources{std::nullopt, &discSubject, &testing::imageContext()};
    for (const char* kind : {"pop", "drop", "zoom", "spin", "slide", "flip", "carousel", "swirl", "wipe", "fade"}) {
        SCOPED_TRACE(kind);
        b.enter = motion(kind);
        b.exit = motion(kind, 1.0, "left");
        EXPECT_NO_THROW(draw(b, 0.4, solid(1, 0, 0, {0, 0, 64, 64}), sources));
        EXPECT_NO_THROW(draw(b, 9.7, solid(1, 0, 0, {0, 0, 64, 64}), sources));
    }
}

TEST_F(BRollTest, GradeOverTheDocumentGrade) {
    const Image picture = solid(0.2, 0.2, 0.2, {0, 0, 10, 10});
    const double plain = draw(card(), 1, picture).at(32, 32)[0];
    edit::Grade brighter;
    brighter.exposure = 1;
    BRollSources sources;
    sources.documentGrade = brighter;
    const double graded = draw(card(), 1, picture, sources).at(32, 32)[0];
    EXPECT_NEAR(graded / plain, 2, 0.1);
    // The card's own knob wins over the document's.
    EditDocument::BRoll own = card();
    own.grade = edit::Grade{};
    own.grade->exposure = 0;
    EXPECT_NEAR(draw(own, 1, picture, sources).at(32, 32)[0], plain, 0.01);
}

TEST_F(BRollTest, StickerCutsTheSubjectWithAWhiteOutline) {
    EditDocument::BRoll b = card();
    b.sticker = true;
    const Drawn d = draw(b, 1, solid(1, 0, 0, {0, 0, 64, 64}), {std::nullopt, &discSubject, &testing::imageContext()});
    expectColour(d.at(32, 32), red);                  // the subject
    expectColour(d.at(45, 32), {1, 1, 1, 1}, 0.03);   // 13 from the centre: in the 10-pixel outline
    expectColour(d.at(32, 19), {1, 1, 1, 1}, 0.03);
    EXPECT_LT(d.at(17, 46)[3], 0.3);                  // the rest of the picture is gone
    EXPECT_LT(d.at(2, 2)[3], 0.01);
}

TEST_F(BRollTest, StickerWithoutSubjectKeepsThePictureAndRoundsItsDecoration) {
    EditDocument::BRoll b = card();
    b.sticker = true;
    b.radius = 8;
    b.border = EditDocument::Border{3, std::string("#00ff00")};
    const BRollSources cases[] = {
        {},
        {std::nullopt, &noSubject, &testing::imageContext()},
        {std::nullopt, &discSubject, nullptr},  // no context to find it with
    };
    for (const BRollSources& sources : cases) {
        const Drawn d = draw(b, 1, solid(1, 0, 0, {0, 0, 64, 64}), sources);
        expectColour(d.at(16, 16), red);          // the picture's corner is not masked
        EXPECT_LT(d.at(13, 13)[3], 0.05);          // the border's corner is rounded (radius 11)
        expectColour(d.at(14, 32), {0, 1, 0, 1});
    }
}

}  // namespace
}  // namespace kestrune
