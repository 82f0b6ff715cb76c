#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/EffectFilters.h"
#include "KestruneCore/look/Effects.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/look/ShapeMasks.h"
#include "tests/core/look/EffectTesting.h"

namespace kestrune {
namespace {

using testing::Colour;
using testing::describe;
using testing::Frame;
using testing::marker;
using testing::near;
using testing::solid;

constexpr double pi = std::numbers::pi;

// Effects draw on a 64 × 64 canvas at scale 1, in a document 64 pixels wide; their windows run from 2 to 3,
// so t = 2.5 is the middle (envelope 1).
const ImageRect canvas{0, 0, 64, 64};

EditDocument::Effect effect(const std::string& kind, std::optional<double> amount = std::nullopt) {
    EditDocument::Effect e;
    e.kind = kind;
    e.from = 2;
    e.to = 3;
    e.amount = amount;
    return e;
}

EditDocument document(std::vector<EditDocument::Effect> effects) {
    EditDocument doc;
    doc.format.width = 64;
    doc.format.height = 64;
    doc.effects = std::move(effects);
    return doc;
}

Image applied(const EditDocument::Effect& e, const Image& image, double t, double scale = 1) {
    return applyEffects(document({e}), image, t, scale, e.under.value_or(false));
}

Frame drawn(const EditDocument::Effect& e, const Image& image, double t) { return Frame(applied(e, image, t), canvas); }

// Vertical stripes 4 pixels wide, red and green on blue, so that moves, blurs and colour changes show.
Image stripes() {
    Image picture = solid(0.05, 0.05, 0.6, canvas);
    for (int x = 0; x < 64; x += 8) picture = solid(0.9, 0.7, 0.1, {double(x), 0, 4, 64}).composited(picture);
    return picture;
}

// ---------------------------------------------------------------------------------------------------------
// Selection and timing.

TEST(EffectTiming, ProgressEnvelopeAndWindow) {
    const auto e = effect("flash");
    struct Case {
        double t;
        bool active;
        double progress;
        double envelope;
    };
    const Case cases[] = {{1.999, false, 0, 0}, {2, true, 0, 0},        {2.25, true, 0.25, std::sin(pi / 4)},
                          {2.5, true, 0.5, 1},  {2.999, true, 0.999, std::sin(pi * 0.999)},
                          {3, false, 0, 0},     {NAN, false, 0, 0}};
    for (const Case& c : cases) {
        const auto timing = Effects::timing(e, c.t);
        ASSERT_EQ(timing.has_value(), c.active) << c.t;
        if (!timing) continue;
        EXPECT_NEAR(timing->progress, c.progress, 1e-9) << c.t;
        EXPECT_NEAR(timing->envelope, c.envelope, 1e-9) << c.t;
    }

    // A window with no length is never active (the floor on the duration only guards the division); a
    // reversed one neither. A window shorter than the floor still has a progress below 1.
    auto empty = effect("flash");
    empty.to = 2;
    EXPECT_FALSE(Effects::timing(empty, 2).has_value());
    auto reversed = effect("flash");
    reversed.to = 1;
    EXPECT_FALSE(Effects::timing(reversed, 1.5).has_value());
    EXPECT_FALSE(Effects::timing(reversed, 2).has_value());
    auto brief = effect("flash");
    brief.to = 2.0004;
    const auto instant = Effects::timing(brief, 2.0002);
    ASSERT_TRUE(instant.has_value());
    EXPECT_NEAR(instant->progress, 0.2, 1e-9);
    EXPECT_TRUE(std::isfinite(instant->envelope));
}

TEST(EffectSelection, WindowAndPass) {
    // Letterbox bars are constant over the window: the bottom-left pixel is black while the effect is on.
    auto e = effect("letterbox");
    const Image white = solid(1, 1, 1, canvas);
    auto barred = [&](const EditDocument::Effect& fx, double t, bool under) {
        const Frame f(applyEffects(document({fx}), white, t, 1, under), canvas);
        return f.at(0, 0)[0] < 0.5;
    };
    EXPECT_TRUE(barred(e, 2, false));
    EXPECT_TRUE(barred(e, 2.999, false));
    EXPECT_FALSE(barred(e, 3, false));
    EXPECT_FALSE(barred(e, 1.99, false));
    // `under` absent: the top pass only; true: the under pass only.
    EXPECT_FALSE(barred(e, 2.5, true));
    e.under = true;
    EXPECT_TRUE(barred(e, 2.5, true));
    EXPECT_FALSE(barred(e, 2.5, false));
    e.under = false;
    EXPECT_TRUE(barred(e, 2.5, false));

    // Without effects, or with none active, the picture comes back as it is.
    const Image picture = stripes();
    EXPECT_EQ(applyEffects(document({}), picture, 2.5, 1, false).node(), picture.node());
    EXPECT_EQ(applyEffects(document({effect("bw")}), picture, 5, 1, false).node(), picture.node());
    EXPECT_EQ(applyEffects(document({effect("no-such-kind")}), picture, 2.5, 1, false).node(), picture.node());
    EXPECT_EQ(applyEffects(document({effect("Flash")}), picture, 2.5, 1, false).node(), picture.node());
}

TEST(EffectSelection, DocumentOrder) {
    // bw then tint: a tinted grey; tint then bw: grey.
    auto tint = effect("tint");
    tint.color = "#ff0000";
    const Image picture = solid(0.2, 0.6, 0.3, canvas);
    const Frame bwThenTint(applyEffects(document({effect("bw"), tint}), picture, 2.5, 1, false), canvas);
    const Frame tintThenBw(applyEffects(document({tint, effect("bw")}), picture, 2.5, 1, false), canvas);
    const Colour a = bwThenTint.at(10, 10), b = tintThenBw.at(10, 10);
    EXPECT_GT(a[0], 0.2) << describe(a);
    EXPECT_LT(a[1], 0.01) << describe(a);
    EXPECT_NEAR(b[0], b[1], 0.01) << describe(b);
    EXPECT_NEAR(b[1], b[2], 0.01) << describe(b);
}

// ---------------------------------------------------------------------------------------------------------
// Colour kinds.

TEST(Effects, FlashRamps) {
    const Image black = solid(0, 0, 0, canvas);
    struct Case {
        const char* name;
        std::optional<std::string> style;
        std::optional<std::string> colour;
        std::optional<double> amount;
        double t;
        double level;  // the flash colour's share over black (its alpha)
        std::array<double, 3> colourRGB;
    };
    const Case cases[] = {
        {"start of the rise", std::nullopt, std::nullopt, std::nullopt, 2, 0, {1, 1, 1}},
        {"top at 15 %", std::nullopt, std::nullopt, std::nullopt, 2.15, 1, {1, 1, 1}},
        {"half way down", std::nullopt, std::nullopt, std::nullopt, 2.575, 0.5, {1, 1, 1}},
        {"decay at once", "decay", std::nullopt, std::nullopt, 2, 1, {1, 1, 1}},
        {"decay at the end", "decay", std::nullopt, std::nullopt, 2.99, 0.01, {1, 1, 1}},
        {"other style ramps", "pulse", std::nullopt, std::nullopt, 2.15, 1, {1, 1, 1}},
        {"colour", std::nullopt, "#0000ff", std::nullopt, 2.15, 1, {0, 0, 1}},
        {"unreadable colour is white", std::nullopt, "nonsense", std::nullopt, 2.15, 1, {1, 1, 1}},
        {"amount scales", std::nullopt, std::nullopt, 0.5, 2.15, 0.5, {1, 1, 1}},
        {"amount above 1 stays opaque", std::nullopt, "#0000ff", 3.0, 2.15, 1, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        auto e = effect("flash", c.amount);
        e.style = c.style;
        e.color = c.colour;
        const Colour p = drawn(e, black, c.t).at(20, 20);
        EXPECT_TRUE(near(p, c.colourRGB[0] * c.level, c.colourRGB[1] * c.level, c.colourRGB[2] * c.level, 0.02))
            << c.name << ": " << describe(p);
    }
}

TEST(Effects, StrobeSlotsFromTimeZero) {
    auto e = effect("strobe");
    e.from = 0;
    e.to = 1;
    const Image grey = solid(0.2, 0.2, 0.2, canvas);
    const double bright = 0.2 * std::exp2(0.9);
    EXPECT_NEAR(drawn(e, grey, 0.05).at(5, 5)[0], bright, 0.01);  // slot 0
    EXPECT_NEAR(drawn(e, grey, 0.1).at(5, 5)[0], 0.2, 0.005);      // slot 1
    EXPECT_NEAR(drawn(e, grey, 0.17).at(5, 5)[0], bright, 0.01);   // slot 2
    e.amount = 0.5;
    EXPECT_NEAR(drawn(e, grey, 0.05).at(5, 5)[0], 0.2 * std::exp2(0.45), 0.01);
}

TEST(Effects, BlackAndWhiteTintAndGrain) {
    const Image picture = solid(0.2, 0.6, 0.3, canvas);
    // bw: grey, half way at amount 0.5.
    const Colour grey = drawn(effect("bw"), picture, 2.5).at(3, 3);
    EXPECT_NEAR(grey[0], grey[1], 0.01) << describe(grey);
    EXPECT_NEAR(grey[1], grey[2], 0.01) << describe(grey);
    const Colour half = drawn(effect("bw", 0.5), picture, 2.5).at(3, 3);
    EXPECT_NEAR(half[1], (0.6 + grey[1]) / 2, 0.02) << describe(half);

    // tint: the default red multiplied over white; an unreadable colour draws nothing.
    const Image white = solid(1, 1, 1, canvas);
    const Colour red = drawn(effect("tint"), white, 2.5).at(3, 3);
    EXPECT_TRUE(near(red, 1, decodeToLinear(ColourSpace::sRGB, 0x2a / 255.0),
                     decodeToLinear(ColourSpace::sRGB, 0x2a / 255.0), 0.01))
        << describe(red);
    auto unreadable = effect("tint");
    unreadable.color = "nonsense";
    EXPECT_EQ(applied(unreadable, white, 2.5).node(), white.node());

    // grain: the same time draws the same grain, another time another; the mean stays near the picture's.
    const Image mid = solid(0.2, 0.2, 0.2, canvas);
    const Frame g1(applied(effect("grain"), mid, 2.5), canvas);
    const Frame g2(applied(effect("grain"), mid, 2.5), canvas);
    const Frame g3(applied(effect("grain"), mid, 2.6), canvas);
    EXPECT_EQ(g1.bitmap.rgba, g2.bitmap.rgba);
    EXPECT_NE(g1.bitmap.rgba, g3.bitmap.rgba);
    EXPECT_NEAR(g1.mean(1), 0.2, 0.05);
}

// ---------------------------------------------------------------------------------------------------------
// Moving kinds.

TEST(Effects, ShakeMovesAndZooms) {
    // The shake numbers lie in −1 … 1 and change with every 1/30 s.
    const auto [a1, a2] = Effects::shakeNumbers(2.5);
    const auto [b1, b2] = Effects::shakeNumbers(2.5 + 1.0 / 30);
    for (double r : {a1, a2, b1, b2}) {
        EXPECT_GE(r, -1);
        EXPECT_LE(r, 1);
    }
    EXPECT_NE(a1, b1);

    // A marker at the centre moves by (r1, r2) × A × s and grows by z = 1 + 2.2 A s / W.
    const Image picture = marker(canvas, 32, 32, 10);
    for (double amount : {6.0, 12.0}) {
        const Frame f = drawn(effect("shake", amount), picture, 2.5);
        const auto c = f.centroid(0, 0.5);
        EXPECT_NEAR(c[0], 32 + a1 * amount, 0.6) << amount;
        EXPECT_NEAR(c[1], 32 + a2 * amount, 0.6) << amount;
        const double z = 1 + 2.2 * amount / 64;
        EXPECT_NEAR(f.spanX(0, 0.5), 10 * z, 1.5) << amount;
    }
    // At render scale 0.5 the move is half as far and the zoom 1 + 2.2 A s / W.
    const Frame half(applied(effect("shake", 12), picture, 2.5, 0.5), canvas);
    EXPECT_NEAR(half.centroid(0, 0.5)[0], 32 + a1 * 6, 0.6);
    EXPECT_NEAR(half.centroid(0, 0.5)[1], 32 + a2 * 6, 0.6);
    EXPECT_NEAR(half.spanX(0, 0.5), 10 * (1 + 2.2 * 12 * 0.5 / 64), 1.5);
    // No envelope: at the very start of the window it shakes as much.
    const auto [s1, s2] = Effects::shakeNumbers(2);
    const auto start = drawn(effect("shake"), picture, 2).centroid(0, 0.5);
    EXPECT_NEAR(start[0], 32 + s1 * 12, 0.6);
    EXPECT_NEAR(start[1], 32 + s2 * 12, 0.6);
}

TEST(Effects, BlurPulseFollowsTheEnvelope) {
    // Black left half, white right half: the blur spreads the edge by sigma = amount × s × envelope.
    const Image edge = solid(1, 1, 1, {32, 0, 32, 64}).composited(solid(0, 0, 0, canvas));
    const double sigma = 4;
    auto expected = [](double distance, double sigma) { return 0.5 * std::erfc(distance / (sigma * std::sqrt(2.0))); };
    const Frame middle = drawn(effect("blur", sigma), edge, 2.5);
    for (int x : {26, 29, 31}) EXPECT_NEAR(middle.at(x, 32)[0], expected(32 - (x + 0.5), sigma), 0.03) << x;
    EXPECT_NEAR(middle.at(35, 32)[0], 1 - expected(3.5, sigma), 0.03);
    // The edges of the canvas show no dark rim (the picture is clamped before blurring).
    EXPECT_NEAR(middle.at(63, 63)[0], 1, 0.01);
    // At the start of the window the envelope is 0: no blur.
    const Frame start = drawn(effect("blur", sigma), edge, 2);
    EXPECT_NEAR(start.at(31, 32)[0], 0, 0.01);
    // A quarter in, the envelope is sin(π/4): sigma 4 × 0.707.
    const Frame quarter = drawn(effect("blur", sigma), edge, 2.25);
    EXPECT_NEAR(quarter.at(29, 32)[0], expected(2.5, sigma * std::sin(pi / 4)), 0.03);
    EXPECT_LT(quarter.at(29, 32)[0], middle.at(29, 32)[0] - 0.04);
}

TEST(Effects, RgbSplitsChannelsSideways) {
    // A white bar: red moves right and blue left by 14 × a × s × max(env, 0.3); green stays.
    const Image bar = solid(1, 1, 1, {28, 0, 8, 64}).composited(solid(0, 0, 0, canvas));
    struct Case {
        double t;
        double offset;
    };
    for (const Case c : {Case{2.5, 14}, Case{2.0, 14 * 0.3}, Case{2.05, 14 * 0.3}}) {
        const Frame f = drawn(effect("rgb"), bar, c.t);
        EXPECT_NEAR(f.centroid(0)[0] - 32, c.offset, 0.5) << c.t;
        EXPECT_NEAR(f.centroid(2)[0] - 32, -c.offset, 0.5) << c.t;
        EXPECT_NEAR(f.centroid(1)[0], 32, 0.2) << c.t;
        EXPECT_NEAR(f.centroid(0)[1], 32, 0.2) << c.t;
    }
}

TEST(Effects, RgbSplitDrawsWhatTheFilteredSplitDraws) {
    // The split that reads neighbouring pixels directly against the one that filters: whole, fractional,
    // negative and canvas-wide shifts, over a picture with soft edges, a gradient and a clear part, on a
    // canvas at a whole-pixel offset and on one at the origin. Every channel within one 8-bit step.
    const ImageRect shifted{5, 3, 50, 40};
    const Image gradient = Image::linearGradient({5, 3}, {55, 43}, ImageColour::linear(0.9, 0.2, 0.1),
                                                 ImageColour::linear(0.1, 0.8, 0.6));
    const Image disc = Image::roundedRectangle({20, 10, 17, 17}, 8.5, ImageColour::linear(1, 1, 0.9));
    const Image clearBand = Image::colour(ImageColour::linear(0.3, 0.1, 0.7, 0.4)).cropped({5, 30, 50, 6});
    const Image busy = disc.composited(gradient.cropped({5, 3, 50, 27})).composited(clearBand).cropped(shifted);
    struct Case {
        Image picture;
        ImageRect area;
    };
    // And an 8-bit picture, which the direct reads take from its bytes.
    Bitmap bytes(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* px = bytes.pixel(x, y);
            px[0] = std::uint8_t(x * 4), px[1] = std::uint8_t((x * 37 + y * 11) % 256), px[2] = std::uint8_t(y * 4);
            px[3] = x < 8 ? 0 : (x < 16 ? 128 : 255);
        }
    const Case pictures[] = {{busy, shifted}, {stripes(), canvas}, {Image::fromBitmap(bytes, ColourSpace::sRGB), canvas}};
    for (const Case& c : pictures)
        for (double offset : {0.0, 1.0, 0.3, 2.5, -3.7, 4.2, 14.0, 70.0}) {
            const Bitmap direct = testing::effectContext().renderBitmap(effectFilters::rgbSplit(c.picture, offset),
                                                                         c.area, ColourSpace::sRGB);
            const Bitmap filtered =
                testing::effectContext().renderBitmap(chromaSplit(c.picture, offset), c.area, ColourSpace::sRGB);
            int worst = 0;
            for (std::size_t i = 0; i < direct.rgba.size(); ++i)
                worst = std::max(worst, std::abs(int(direct.rgba[i]) - int(filtered.rgba[i])));
            EXPECT_LE(worst, 1) << "offset " << offset << " over " << c.area.x << "," << c.area.y;
        }
}

TEST(Effects, ZoomBlurStreaksTowardsTheCentre) {
    // A square right of the centre streaks along the line to the centre, not across it; the streaks of a
    // picture symmetric about the centre stay symmetric.
    const Image picture = solid(1, 1, 1, {48, 28, 8, 8}).composited(solid(1, 1, 1, {8, 28, 8, 8})
                                                                         .composited(solid(0, 0, 0, canvas)));
    const Frame f = drawn(effect("zoomBlur"), picture, 2.5);
    EXPECT_GT(f.spanX(0, 0.02), 16 + 8);
    // Off the rays through a square nothing is lit.
    EXPECT_LT(f.at(52, 46)[0], 0.01);
    EXPECT_LT(f.at(11, 17)[0], 0.01);
    for (int y = 26; y < 38; ++y)
        for (int x = 0; x < 64; ++x) EXPECT_NEAR(f.at(x, y)[0], f.at(63 - x, 63 - y)[0], 0.02) << x << "," << y;
    // Each point averages the picture on its way to the centre, so the squares streak outwards: just outside
    // a square it is lit, just inside it is not.
    EXPECT_GT(f.at(58, 32)[0], 0.05);
    EXPECT_LT(f.at(46, 32)[0], 0.02);
    // Without envelope at the start: the picture unchanged.
    EXPECT_NEAR(drawn(effect("zoomBlur"), picture, 2).at(58, 32)[0], 0, 0.01);
}

TEST(Effects, PrismSplitsEvenAtTheStart) {
    // Red moves right and blue left by 26 × a × max(env, 0.35) × s (9.1 pixels at the start), no vertical
    // offset at t where sin(3t) = 0.
    const Image bar = solid(1, 1, 1, {28, 0, 8, 64}).composited(solid(0, 0, 0, canvas));
    auto e = effect("prism");
    e.from = 0;
    e.to = 1;
    const Frame start = drawn(e, bar, 0);
    EXPECT_NEAR(start.centroid(0)[0] - 32, 9.1, 0.7);
    EXPECT_NEAR(start.centroid(2)[0] - 32, -9.1, 0.7);
    EXPECT_NEAR(start.centroid(1)[0], 32, 0.2);
    const Frame middle = drawn(e, bar, 0.5);
    EXPECT_NEAR(middle.centroid(0)[0] - 32, 26, 1.0);
}

TEST(Effects, LetterboxBars) {
    const Image white = solid(1, 1, 1, canvas);
    for (const std::string kind : {"letterbox", "bars"}) {
        const Frame f = drawn(effect(kind, 0.125), white, 2.0);  // constant over the window
        for (int y : {0, 7, 56, 63}) EXPECT_NEAR(f.at(30, y)[0], 0, 0.01) << kind << " " << y;
        for (int y : {8, 32, 55}) EXPECT_NEAR(f.at(30, y)[0], 1, 0.01) << kind << " " << y;
    }
    // Default: a tenth of the height (6.4 pixels).
    const Frame f = drawn(effect("letterbox"), white, 2.5);
    EXPECT_NEAR(f.at(5, 5)[0], 0, 0.01);
    EXPECT_NEAR(f.at(5, 6)[0], 0.6, 0.1);
    EXPECT_NEAR(f.at(5, 7)[0], 1, 0.01);
    EXPECT_NEAR(f.at(5, 57)[0], 0.6, 0.1);
    // An amount over 1 blackens everything and stays on the canvas.
    EXPECT_NEAR(drawn(effect("letterbox", 5), white, 2.5).at(30, 30)[0], 0, 0.01);
}

TEST(Effects, VhsScanlinesAndWobble) {
    // At t = 2π/9 · k the wobble is 0: rows in pairs, darkened by 18 % on every other pair.
    auto e = effect("vhs");
    e.from = 0;
    e.to = 10;
    const Image grey = solid(0.5, 0.5, 0.5, canvas);
    const double t = 2 * pi / 9;
    const Frame f = drawn(e, grey, t);
    const double dark = 0.5 * (1 - 0.18);
    for (int y = 0; y < 64; ++y) {
        const bool darkRow = (y / 2) % 2 == 0;
        EXPECT_NEAR(f.at(30, y)[1], darkRow ? dark : 0.5, 0.01) << y;
    }
    // The wobble moves the picture sideways by 3 × s × a × sin(9t): a marker column follows.
    const Image bar = solid(1, 1, 1, {30, 0, 4, 64}).composited(solid(0, 0, 0, canvas));
    const double tw = pi / 18;  // sin(9t) = 1
    EXPECT_NEAR(drawn(e, bar, tw).centroid(1)[0], 32 + 3, 0.3);
    EXPECT_NEAR(drawn(e, bar, t).centroid(1)[0], 32, 0.3);
}

// Ribs show as a sawtooth on a flat grey: each rib darkens from its left edge to its right, so the brightness
// jumps up where a rib starts.
int ribsOf(const Image& picture, const ImageRect& area) {
    const Frame f(picture, area);
    int jumps = 0;
    for (int x = 1; x < f.width(); ++x)
        if (f.at(x, 1)[1] > f.at(x - 1, 1)[1] + 0.01) ++jumps;
    return jumps + 1;
}

TEST(Effects, RibbedCounts) {
    const ImageRect wide{0, 0, 460, 4};
    const Image grey = solid(0.4, 0.4, 0.4, wide);
    auto ribbed = [&](std::optional<std::int64_t> count, std::optional<double> amount) {
        auto e = effect("ribbed", amount);
        e.count = count;
        EditDocument doc = document({e});
        doc.format.width = 460;
        return applyEffects(doc, grey, 2.5, 1, false);
    };
    struct Case {
        std::optional<std::int64_t> count;
        std::optional<double> amount;
        int ribs;
    };
    const Case cases[] = {{1, std::nullopt, 2},  {0, std::nullopt, 2},   {-7, std::nullopt, 2},
                          {std::nullopt, 0.5, 28}, {std::nullopt, 0.1, 46}, {std::nullopt, std::nullopt, 14},
                          {10, 2.0, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(ribsOf(ribbed(c.count, c.amount), wide), c.ribs)
            << (c.count ? std::to_string(*c.count) : "-") << " " << c.amount.value_or(-1);

    // The shading: white at 0.16 a at a rib's left edge, black at 0.18 a at its right.
    const Frame f(ribbed(2, std::nullopt), wide);
    EXPECT_NEAR(f.at(0, 1)[1], 0.16 + 0.4 * 0.84, 0.02);
    EXPECT_NEAR(f.at(228, 1)[1], 0.4 * 0.82, 0.02);

    // A count from the document far beyond any canvas is bounded: the frame still builds and renders (an
    // unbounded count would not finish).
    const Frame huge(ribbed(std::int64_t(1) << 40, std::nullopt), wide);
    EXPECT_GT(huge.mean(1), 0.2);
}

TEST(Effects, RibsRefractThePicture) {
    // Each rib shows the picture stretched by 1 + 0.08 a about its centre and moved sideways by
    // 10 × s × a × sin(0.8 t + 1.7 i): at t with sin(0.8 t) = 1, rib 0 moves its content right by 10.
    const ImageRect wide{0, 0, 200, 4};
    const Image ramp = Image::linearGradient({0, 0}, {200, 0}, ImageColour::black(), ImageColour::white()).cropped(wide);
    auto e = effect("ribbed", 0.0001);
    e.count = 2;
    e.from = 0;
    e.to = 100;
    EditDocument doc = document({e});
    doc.format.width = 200;
    const Frame plain(ramp, wide);
    const Frame moved(applyEffects(doc, ramp, 0, 1, false), wide);
    // With a tiny amount the ribs leave the picture almost where it is.
    EXPECT_NEAR(moved.at(50, 1)[1], plain.at(50, 1)[1], 0.02);
    e.amount = 1;
    e.count = 2;
    doc.effects = {e};
    const double t = pi / 2 / 0.8;
    const Frame shifted(applyEffects(doc, ramp, t, 1, false), wide);
    // Rib 0 (0 … 101, centre 50.5): the output at x = 60.5 reads the ramp at 50.5 + (60.5 − 10 − 50.5) / 1.08,
    // under the rib's shading gradient at 60.5 / 101 of its width.
    const double source = 50.5 + (60.5 - 10 - 50.5) / 1.08;
    const double f = 60.5 / 101;
    const double white = 0.16 * (1 - f), alpha = 0.16 * (1 - f) + 0.18 * f;
    EXPECT_NEAR(shifted.at(60, 1)[1], white + source / 200 * (1 - alpha), 0.01);
    // Rib 1 moves by 10 sin(π/2 + 1.7): at x = 150.5 it reads 150.5 + (150.5 − shift − 150.5) / 1.08.
    const double shift1 = 10 * std::sin(pi / 2 + 1.7);
    const double source1 = 150.5 + (150.5 - shift1 - 150.5) / 1.08;
    const double f1 = 50.5 / 101;
    EXPECT_NEAR(shifted.at(150, 1)[1], 0.16 * (1 - f1) + source1 / 200 * (1 - (0.16 * (1 - f1) + 0.18 * f1)), 0.01);
}

TEST(Effects, HalftoneDotsKeepTheTone) {
    // A flat mid grey becomes black dots on white paper: the pixels are near white or near black, the mean
    // (on encoded values) stays near the grey's.
    const double greyCode = 0.5;
    const double greyLinear = decodeToLinear(ColourSpace::sRGB, greyCode);
    const Image grey = solid(greyLinear, greyLinear, greyLinear, canvas);
    const Frame f = drawn(effect("halftone"), grey, 2.5);
    int extremes = 0;
    double encodedSum = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double v = f.at(x, y)[1];
            if (v < 0.05 || v > 0.85) ++extremes;  // ink or paper
            encodedSum += encodeFromLinear(ColourSpace::sRGB, v);
            EXPECT_NEAR(f.at(x, y)[0], v, 0.02);  // a grey prints with black ink only
        }
    EXPECT_GT(extremes, 64 * 64 * 0.5);
    EXPECT_NEAR(encodedSum / (64 * 64), greyCode, 0.08);

    // Pure cyan prints cyan dots only: red changes, green and blue stay full.
    const Image cyan = solid(0, 1, 1, canvas);
    const Frame c = drawn(effect("halftone"), cyan, 2.5);
    EXPECT_LT(c.mean(0), 0.3);
    EXPECT_GT(c.mean(1), 0.97);
    EXPECT_GT(c.mean(2), 0.97);

    // Amount 0.5 is half way between the picture and the print.
    const Frame half = drawn(effect("halftone", 0.5), grey, 2.5);
    for (int x = 0; x < 64; x += 5)
        EXPECT_NEAR(half.at(x, 20)[1], (f.at(x, 20)[1] + greyLinear) / 2, 0.02) << x;
}

TEST(Effects, KaleidoscopeHasSixFoldSymmetry) {
    // A picture with no symmetry; in the middle of the window (k = 1) the green channel repeats every 60°
    // about the centre and is mirrored in each wedge; red is split 10 pixels right of green.
    const Image picture = Image::linearGradient({0, 0}, {64, 20}, ImageColour::black(), ImageColour::linear(0.3, 1, 0.3))
                              .cropped(canvas)
                              .composited(solid(0, 0, 0, canvas));
    auto e = effect("kaleido");
    e.from = 0;
    e.to = 2;  // t = 1 is the middle; the angle 0.9 t turns with time
    const Frame f = drawn(e, picture, 1);
    int checked = 0;
    for (double r : {8.0, 14.0, 20.0})
        for (double a = 0.1; a < 2 * pi; a += 0.7) {
            const double b = a + pi / 3;
            const int x1 = int(32 + r * std::cos(a)), y1 = int(32 + r * std::sin(a));
            const int x2 = int(32 + r * std::cos(b)), y2 = int(32 + r * std::sin(b));
            EXPECT_NEAR(f.at(x1, y1)[1], f.at(x2, y2)[1], 0.08) << r << " " << a;
            ++checked;
        }
    EXPECT_GT(checked, 20);
    // At the window's start nothing changes.
    const Frame start = drawn(e, picture, 0);
    const Frame plain(picture, canvas);
    int worst = 0;
    for (std::size_t i = 0; i < plain.bitmap.rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(start.bitmap.rgba[i]) - int(plain.bitmap.rgba[i])));
    EXPECT_LE(worst, 1);
}

TEST(Effects, IridescentFill) {
    // At t = 0 the axis runs at 160°, without hue shift: the centre is the middle colour, the ends the outer
    // ones.
    const ImageColour c0 = ImageColour::encoded(0.78, 0.83, 1.0), c1 = ImageColour::encoded(0.95, 0.8, 0.95);
    const Frame fill(effectFilters::iridescentFill(canvas, 0), canvas);
    EXPECT_TRUE(near(fill.at(32, 32), c1.r, c1.g, c1.b, 0.02)) << describe(fill.at(32, 32));
    // A quarter along the axis from its start (up and to the left of the centre) the first two colours mix.
    const double theta = (160 - 90) * pi / 180, half = std::hypot(64, 64) / 2;
    const double qx = 32 - 0.5 * std::cos(theta) * half, qy = 32 + 0.5 * std::sin(theta) * half;
    EXPECT_TRUE(near(fill.at(int(qx), int(qy)), (c0.r + c1.r) / 2, (c0.g + c1.g) / 2, (c0.b + c1.b) / 2, 0.02))
        << describe(fill.at(int(qx), int(qy)));

    // The effect soft-lights it over the picture: a mid grey gets lighter and tinted.
    const Image grey = solid(0.2, 0.2, 0.2, canvas);
    const Colour lit = drawn(effect("iridescent"), grey, 2.5).at(32, 32);
    EXPECT_GT(lit[0], 0.2);
    EXPECT_GT(lit[0], lit[1]);  // the middle colour is pinkish

    // Hue rotation turns about the grey axis: a third of a turn takes red to green; greys stay.
    const Frame turned(effectFilters::hueAdjusted(solid(1, 0, 0, canvas), 2 * pi / 3), canvas);
    EXPECT_TRUE(near(turned.at(1, 1), 0, 1, 0, 0.01)) << describe(turned.at(1, 1));
    const Frame stays(effectFilters::hueAdjusted(solid(0.3, 0.3, 0.3, canvas), 1.1), canvas);
    EXPECT_TRUE(near(stays.at(1, 1), 0.3, 0.3, 0.3, 0.01));
}

TEST(Effects, GlowLeakAndFrame) {
    // glow: constant over the window, brightens the dark beside a bright bar.
    const Image bar = solid(1, 1, 1, {28, 0, 8, 64}).composited(solid(0.1, 0.1, 0.1, canvas));
    const Frame g1 = drawn(effect("glow"), bar, 2.05), g2 = drawn(effect("glow"), bar, 2.95);
    EXPECT_EQ(g1.bitmap.rgba, g2.bitmap.rgba);
    EXPECT_GT(g1.at(24, 32)[0], 0.12);

    // leak: nothing at the window's ends, a warm glow in the middle (red rises more than blue).
    const Image grey = solid(0.2, 0.2, 0.2, canvas);
    const Colour start = drawn(effect("leak"), grey, 2).at(20, 40);
    EXPECT_TRUE(near(start, 0.2, 0.2, 0.2, 0.01)) << describe(start);
    const Colour middle = drawn(effect("leak"), grey, 2.5).at(32, 40);
    EXPECT_GT(middle[0] - 0.2, 2 * (middle[2] - 0.2)) << describe(middle);

    // frame: "rounded" when no style is given, with its near-black mat at the corner; "polaroid" white.
    const Image white = solid(1, 1, 1, canvas);
    EXPECT_LT(drawn(effect("frame"), white, 2.5).at(0, 0)[0], 0.05);
    auto polaroid = effect("frame");
    polaroid.style = "polaroid";
    polaroid.color = "#00ff00";
    const Colour mat = drawn(polaroid, white, 2.5).at(0, 32);
    EXPECT_GT(mat[1], 0.6) << describe(mat);
    EXPECT_LT(mat[0], 0.03) << describe(mat);
    EXPECT_LT(mat[2], 0.03) << describe(mat);
}

TEST(Effects, GlassPanel) {
    // A panel at (16, 16, 32 × 32) document pixels (top-left origin): inside, the stripes are frosted and
    // lightened; outside, unchanged; just outside its edge a white rim.
    const Image picture = stripes();
    auto e = effect("glass");
    e.box = EditDocument::Rect{16, 8, 32, 32};  // canvas y 24 … 56
    ShapeMasks masks;
    const Image result = applyEffects(document({e}), picture, 2.5, 1, false, &masks);
    const Frame f(result, canvas), plain(picture, canvas);
    // Frost: across the stripes inside the panel the values are nearly even, and lighter than the stripes'
    // mean under them.
    double lo = 1, hi = 0;
    for (int x = 24; x < 40; ++x) lo = std::min(lo, f.at(x, 40)[0]), hi = std::max(hi, f.at(x, 40)[0]);
    EXPECT_LT(hi - lo, 0.12);
    EXPECT_GT(lo, 0.45 * 0.78);
    // Outside the panel: the picture itself.
    for (auto [x, y] : {std::pair{4, 4}, {60, 60}, {30, 10}}) EXPECT_EQ(describe(f.at(x, y)), describe(plain.at(x, y)));
    // The rim just outside the left edge (x = 15, between two stripes' ends) is lighter than the picture.
    EXPECT_GT(f.at(15, 40)[2], plain.at(15, 40)[2] + 0.1);
    EXPECT_EQ(masks.size(), 2u);

    // Corner radius: 36 by default rounds the panel's corners (the corner pixel keeps the picture, apart from
    // the rim's soft edge); radius 0 gives a square panel, whose corner pixel is frosted.
    auto square = e;
    square.radius = 0;
    const Frame sq(applyEffects(document({square}), picture, 2.5, 1, false, &masks), canvas);
    const Frame rounded(applyEffects(document({e}), picture, 2.5, 1, false, &masks), canvas);
    EXPECT_NE(describe(sq.at(16, 55)), describe(plain.at(16, 55)));
    EXPECT_EQ(describe(rounded.at(16, 55)), describe(plain.at(16, 55)));
    // The same panel again is served from the cache.
    EXPECT_EQ(masks.size(), 4u);
    // Without a box the panel lies at (60, 1180) in the document, as wide as the format less 120 and 420
    // tall: on a 1080 × 1920 document drawn at scale 0.05 that is (3, 16, 48 × 21) on a 54 × 96 canvas.
    const ImageRect small{0, 0, 54, 96};
    EditDocument tall = document({effect("glass")});
    tall.format.width = 1080;
    tall.format.height = 1920;
    const Image smallPicture = solid(0.1, 0.1, 0.1, small);
    const Frame byDefault(applyEffects(tall, smallPicture, 2.5, 0.05, false), small);
    EXPECT_GT(byDefault.at(27, 26)[0], 0.25);  // tinted white at 0.22 over the frost
    EXPECT_NEAR(byDefault.at(27, 50)[0], 0.1, 0.005);
    EXPECT_NEAR(byDefault.at(1, 26)[0], 0.1, 0.005);
    EXPECT_NEAR(byDefault.at(27, 14)[0], 0.1, 0.005);
    // An unreadable colour keeps the default tint; without a cache the masks are drawn on every call.
    auto odd = e;
    odd.color = "nonsense";
    const Frame oddFrame(applyEffects(document({odd}), picture, 2.5, 1, false), canvas);
    EXPECT_EQ(describe(oddFrame.at(32, 40)), describe(f.at(32, 40)));
}

TEST(Effects, SizesFromTheDocumentAreBounded) {
    // Huge amounts keep the canvas.
    const Image picture = stripes();
    for (const std::string kind : {"blur", "zoomBlur", "shake", "rgb", "vhs", "prism", "halftone", "kaleido", "glow"})
        EXPECT_EQ(applied(effect(kind, 1e9), picture, 2.5).extent(), canvas) << kind;
    // A blur is at most as wide as the canvas's diagonal, so a huge amount renders as that blur.
    const Frame huge(applied(effect("blur", 1e9), picture, 2.5), canvas);
    const Frame widest(applied(effect("blur", std::hypot(64, 64)), picture, 2.5), canvas);
    EXPECT_EQ(huge.bitmap.rgba, widest.bitmap.rgba);
}

}  // namespace
}  // namespace kestrune
