#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;
using testing::pixelAt;

// A parsed colour back in the sRGB encoding of the text, with its alpha.
std::array<double, 4> encoded(const ImageColour& c) {
    return {encodeFromLinear(ColourSpace::sRGB, c.r), encodeFromLinear(ColourSpace::sRGB, c.g),
            encodeFromLinear(ColourSpace::sRGB, c.b), c.a};
}

TEST(ColourStrings, Grammar) {
    struct Case {
        std::optional<std::string> text;
        double alpha;
        std::optional<std::array<double, 4>> expected;  // sRGB components and alpha; none: not a colour
    };
    const double k = 1 / 255.0;
    const std::array<double, 4> red{1, 42 * k, 42 * k, 1};
    const Case cases[] = {
        {"#ff2a2a", 1, red},
        {"  #FF2A2A\t", 1, red},
        {"red", 1, red},
        {"RED", 1, red},
        {"ff2a2a", 1, red},
        {"rgb(255, 42, 42)", 1, red},
        {"RGB(255 42 42)", 1, red},
        {"White", 1, std::array<double, 4>{1, 1, 1, 1}},
        {"black", 0.5, std::array<double, 4>{0, 0, 0, 0.5}},
        {"#f2a", 1, std::array<double, 4>{1, 0x22 * k, 0xaa * k, 1}},
        {"facade", 1, std::array<double, 4>{0xfa * k, 0xca * k, 0xde * k, 1}},
        {"#ff2a2a80", 0.5, std::array<double, 4>{1, 42 * k, 42 * k, 0.5 * 128 * k}},
        {"#ff2a2a8", 1, red},                 // seven characters: the extra one is ignored
        {"#ff2a2aZZ", 1, red},                // eight, but the alpha is not hexadecimal: alpha 1
        {"#ff2a2a and more", 1, red},         // past six (and not eight) the rest is ignored
        {"+f2a2a", 1, std::array<double, 4>{0x0f * k, 0x2a * k, 0x2a * k, 1}},
        {"##ff#2a2a", 1, red},                // every # is dropped wherever it stands
        {"rgba(0,0,0,0.5)", 0.8, std::array<double, 4>{0, 0, 0, 0.4}},
        {"rgb(300,0,0)", 1, std::array<double, 4>{300 * k, 0, 0, 1}},    // not clamped
        {"rgb(-20, 1.2.3, 5, 6)", 1, std::array<double, 4>{20 * k, 5 * k, 6 * k, 1}},  // minus separates
        {"rgb(10,20)", 1, std::nullopt},
        {"#ff2a", 1, std::nullopt},
        {"#gg0000", 1, std::nullopt},
        {"-f2a2a", 1, std::nullopt},
        {"blue", 1, std::nullopt},
        {"#fff\n", 1, std::nullopt},           // line breaks are not trimmed
        {"", 1, std::nullopt},
        {"   ", 1, std::nullopt},
        {std::nullopt, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        const auto parsed = ciColor(c.text, c.alpha);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed) continue;
        const auto got = encoded(*parsed);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*c.expected)[i], 1e-9) << "component " << i;
    }
}

TEST(ColourStrings, ColoursAreLinearisedForTheEngine) {
    const auto grey = ciColor("#808080");
    ASSERT_TRUE(grey);
    EXPECT_NEAR(grey->r, decodeToLinear(ColourSpace::sRGB, 128 / 255.0), 1e-12);
    EXPECT_NEAR(grey->r, 0.2158605, 1e-6);
}

TEST(DirectionVectors, NamesAndFallback) {
    using V = std::pair<double, double>;
    EXPECT_EQ(directionVector("right"), V(1, 0));
    EXPECT_EQ(directionVector("up"), V(0, -1));
    EXPECT_EQ(directionVector("down"), V(0, 1));
    EXPECT_EQ(directionVector("left"), V(-1, 0));
    EXPECT_EQ(directionVector("sideways"), V(-1, 0));
    EXPECT_EQ(directionVector(std::nullopt), V(-1, 0));
}

class ImageHelpers : public ::testing::Test {
protected:
    // Linear straight-alpha values of one pixel (8-bit sRGB readback, decoded).
    static std::array<double, 4> at(const Image& image, int x, int y) {
        const Bitmap b = imageContext().renderBitmap(image, {double(x), double(y), 1, 1}, ColourSpace::sRGB);
        return {decodeToLinear(ColourSpace::sRGB, b.rgba[0] / 255.0), decodeToLinear(ColourSpace::sRGB, b.rgba[1] / 255.0),
                decodeToLinear(ColourSpace::sRGB, b.rgba[2] / 255.0), b.rgba[3] / 255.0};
    }
    const Image orange = Image::colour(ImageColour::linear(0.8, 0.4, 0.1)).cropped({0, 0, 16, 16});
    const Image blue = Image::colour(ImageColour::linear(0.1, 0.2, 0.9)).cropped({0, 0, 32, 32});
};

TEST_F(ImageHelpers, OpacityFadesAllChannelsAndKeepsTheExtent) {
    EXPECT_EQ(withOpacity(orange, 0.999).node(), orange.node());
    EXPECT_EQ(withOpacity(orange, 3).node(), orange.node());
    const Image clear = withOpacity(orange, 0);
    EXPECT_EQ(clear.extent(), orange.extent());
    EXPECT_NEAR(at(clear, 4, 4)[3], 0, 1e-9);
    const auto half = at(withOpacity(orange, 0.5), 4, 4);
    EXPECT_NEAR(half[3], 0.5, 1.0 / 255);
    EXPECT_NEAR(half[0], 0.8, 0.02);  // straight colour unchanged
}

TEST_F(ImageHelpers, DissolveEndsAndMiddle) {
    EXPECT_EQ(dissolve(orange, blue, 0.999).node(), blue.node());
    EXPECT_EQ(dissolve(orange, blue, 7).node(), blue.node());
    const Image before = dissolve(orange, blue, -1);
    EXPECT_EQ(before.extent(), orange.extent());  // cut to the first picture
    EXPECT_NEAR(at(before, 3, 3)[0], 0.8, 0.01);
    const auto mid = at(dissolve(orange, blue, 0.5), 3, 3);
    EXPECT_NEAR(mid[0], 0.45, 0.01);
    EXPECT_NEAR(mid[2], 0.5, 0.01);
}

TEST_F(ImageHelpers, MaskCutsAndRoundedRectCoversItsRect) {
    const Image mask = roundedRect({4, 4, 8, 8}, 4);
    EXPECT_EQ(mask.extent(), (ImageRect{4, 4, 8, 8}));
    const Image cut = blendWithMask(orange, mask);
    EXPECT_NEAR(at(cut, 8, 8)[3], 1, 1e-9);       // centre: shown
    EXPECT_NEAR(at(cut, 1, 1)[3], 0, 1e-9);       // outside the mask: clear
    EXPECT_NEAR(at(cut, 4, 4)[3], 0, 0.05);       // the rounded corner is cut away
    EXPECT_NEAR(at(cut, 5, 8)[3], 1, 1e-9);       // near the middle of an edge: inside
    // Grey in the mask gives partial alpha.
    const Image grey = Image::colour(ImageColour::linear(0.5, 0.5, 0.5));
    EXPECT_NEAR(at(blendWithMask(orange, grey), 2, 2)[3], 0.5, 2.0 / 255);
}

TEST_F(ImageHelpers, GlitchBandsRepeatWithinAFrameAndMoveBetweenFrames) {
    // Vertical stripes, so that a sideways shift of a band is visible.
    Bitmap stripes(48, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            auto* p = stripes.pixel(x, y);
            const bool on = (x / 4) % 2 == 0;
            p[0] = on ? 230 : 20, p[1] = on ? 200 : 40, p[2] = on ? 60 : 180, p[3] = 255;
        }
    const Image picture = Image::fromBitmap(stripes, ColourSpace::sRGB);
    EXPECT_EQ(glitch(picture, 0.02, 1, 1).node(), picture.node());
    const ImageRect all{0, 0, 48, 48};
    auto render = [&](double t) { return imageContext().renderBitmap(glitch(picture, 0.5, t, 1), all).rgba; };
    const auto a = render(0.4);
    EXPECT_EQ(a, render(0.41));  // frame 12 both times
    EXPECT_NE(a, render(0.43));  // frame 13
    EXPECT_EQ(glitch(picture, 0.5, 0.4, 1).extent(), all);
    // The glitch changes the picture (split channels and shifted bands).
    EXPECT_NE(a, imageContext().renderBitmap(picture, all).rgba);
}

TEST_F(ImageHelpers, LightLeakBrightensTowardsItsCentre) {
    const Image grey = Image::colour(ImageColour::linear(0.1, 0.1, 0.1)).cropped({0, 0, 40, 40});
    const Image leak = lightLeak(grey, std::nullopt, 1, 0);
    EXPECT_EQ(leak.extent(), grey.extent());
    // At progress 0 the centre lies left of the frame at three quarters of its height.
    const auto nearCentre = at(leak, 1, 30);
    const auto far = at(leak, 38, 2);
    EXPECT_GT(nearCentre[0], far[0] + 0.1);
    EXPECT_GT(nearCentre[0], nearCentre[2] + 0.1);  // warm: more red than blue
    for (const auto& p : {nearCentre, far}) EXPECT_GE(p[0], 0.1 - 0.01);  // a screen never darkens
    // At progress 1 it has crossed to the right.
    const Image later = lightLeak(grey, std::nullopt, 1, 1);
    EXPECT_GT(at(later, 38, 18)[0], at(later, 1, 18)[0] + 0.1);
    // A given colour is used instead of the warm one.
    const auto blueLeak = at(lightLeak(grey, ciColor("#0000ff"), 1, 0), 1, 30);
    EXPECT_GT(blueLeak[2], blueLeak[0] + 0.1);
}

}  // namespace
}  // namespace kestrune
