#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/NamedGradient.h"
#include "tests/core/look/LayerTesting.h"

namespace kestrune {
namespace {

using testing::at;
using testing::expectColour;
using testing::Pixel;
using testing::rendered;
using testing::solid;

const ImageRect canvas{0, 0, 64, 64};

// On the 64 × 64 canvas the axis is as long as the diagonal (90.5 pixels), so the outermost pixel centres
// lie 0.152 and 0.848 of the way along it, and the middle ones 0.5 ± 0.006.
constexpr double near0 = 0.152, near1 = 0.848;
const Pixel red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};

Pixel mix(const Pixel& a, const Pixel& b, double f) {
    return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2]), 1};
}

Bitmap named(const std::string& name, double t = 0, const std::optional<Image>& under = std::nullopt,
             double scale = 1) {
    const auto fill = namedGradient(name, under, canvas, t, scale);
    EXPECT_TRUE(fill) << name;
    return rendered(fill ? *fill : Image(), canvas);
}

TEST(NamedGradient, GradientTexts) {
    const Pixel black{0, 0, 0, 1}, white{1, 1, 1, 1};
    // The pixels checked: the top and bottom of the middle column, and the left and right of the middle row.
    struct Case {
        const char* name;
        Pixel top, bottom, left, right;
    };
    const Pixel topToBottomRedBlue[2] = {mix(red, blue, near0), mix(red, blue, near1)};
    const Pixel blackToWhite[2] = {mix(black, white, near0), mix(black, white, near1)};
    const Pixel mid = mix(red, blue, 0.5);
    const Pixel midGrey = mix(black, white, 0.5);
    const Case cases[] = {
        // No angle: 180, from top to bottom.
        {"gradient:#ff0000,#0000ff", topToBottomRedBlue[0], topToBottomRedBlue[1], mid, mid},
        // Three colours at 90 run left to right with green in the middle.
        {"gradient:#ff0000,#00ff00,#0000ff@90", green, green, mix(red, green, 2 * near0),
         mix(green, blue, 2 * near1 - 1)},
        // Blanks around colours, a word that is no colour and an angle that is no number.
        {"gradient: #ff0000 , nocolour ,\t#0000ff @abc", topToBottomRedBlue[0], topToBottomRedBlue[1], mid, mid},
        {"gradient:#ff0000,#0000ff@+90", mid, mid, mix(red, blue, near0), mix(red, blue, near1)},
        {"gradient:#ff0000,#0000ff@ 270 @45", mid, mid, mix(red, blue, near1), mix(red, blue, near0)},
        {"gradient:#ff0000,#0000ff@@0", topToBottomRedBlue[1], topToBottomRedBlue[0], mid, mid},
        {"gradient:#ff0000,#0000ff@nan", topToBottomRedBlue[0], topToBottomRedBlue[1], mid, mid},
        {"gradient:#00ff00", green, green, green, green},
        // Nothing that reads as a colour: black to white, at the angle given or 180.
        {"gradient:", blackToWhite[0], blackToWhite[1], midGrey, midGrey},
        {"gradient:@@", blackToWhite[0], blackToWhite[1], midGrey, midGrey},
        {"gradient:nope,zz@90", midGrey, midGrey, blackToWhite[0], blackToWhite[1]},
        // After dropping empty pieces "90" is the colour piece, not the angle.
        {"gradient:@90", blackToWhite[0], blackToWhite[1], midGrey, midGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap b = named(c.name);
        expectColour(at(b, 32, 63), c.top, 0.015);
        expectColour(at(b, 32, 0), c.bottom, 0.015);
        expectColour(at(b, 0, 32), c.left, 0.015);
        expectColour(at(b, 63, 32), c.right, 0.015);
    }
}

TEST(NamedGradient, UnknownNamesGiveNothing) {
    for (const char* name : {"Gradient:#ff0000", "GRADIENT:", "gradient", " gradient:#ff0000", "Iridescent",
                             "glass ", "Glass", "sky", "", "#ff0000"})
        EXPECT_FALSE(namedGradient(name, std::nullopt, canvas, 0, 1)) << name;
}

TEST(NamedGradient, IridescentMovesWithTime) {
    const std::vector<ImageColour> colours{ImageColour::encoded(0.78, 0.83, 1.0), ImageColour::encoded(0.95, 0.8, 0.95),
                                           ImageColour::encoded(0.75, 0.95, 0.93)};
    // At t = 0: the plain gradient at 160 degrees, hue unchanged.
    const Bitmap still = rendered(linearGradient(160, colours, canvas), canvas);
    const Bitmap atStart = named("iridescent", 0);
    for (const auto& [x, y] : {std::pair{0, 63}, {32, 32}, {63, 0}, {10, 50}})
        expectColour(at(atStart, x, y), at(still, x, y), 0.01);
    // Later the angle and the hue have moved.
    const Bitmap later = named("iridescent", 2);
    double change = 0;
    for (int c = 0; c < 3; ++c) change += std::abs(at(later, 0, 63)[c] - at(atStart, 0, 63)[c]);
    EXPECT_GT(change, 0.05);
}

TEST(NamedGradient, GlassFrostsThePictureUnder) {
    // Without a picture: white at 0.28 over black, a flat grey.
    const Bitmap plain = named("glass");
    for (const auto& [x, y] : {std::pair{0, 0}, {32, 32}, {63, 63}}) expectColour(at(plain, x, y), {0.28, 0.28, 0.28, 1});

    // White on the left half, black on the right: blurred across, each side mirroring the other, under the
    // veil (0.28 + 0.72 × the blurred picture).
    const Image halves = solid(1, 1, 1, {0, 0, 32, 64}).composited(solid(0, 0, 0, canvas));
    const Bitmap frosted = named("glass", 0, halves, 1);
    const double left = at(frosted, 4, 32)[0], right = at(frosted, 59, 32)[0];
    EXPECT_GT(left, 0.6);
    EXPECT_LT(left, 0.9);  // sigma 36 reaches far across
    EXPECT_NEAR(left + right, 2 * 0.28 + 0.72, 0.02);
    // At a tenth of the scale the blur is ten times narrower: both sides keep nearly their own colour.
    const Bitmap small = named("glass", 0, halves, 0.1);
    EXPECT_NEAR(at(small, 4, 32)[0], 1, 0.02);
    EXPECT_NEAR(at(small, 59, 32)[0], 0.28, 0.02);

    // The fill covers the rect, whatever the picture's extent.
    const ImageRect rect{8, 8, 20, 30};
    EXPECT_EQ(namedGradient("glass", solid(1, 0, 0, {0, 0, 4, 4}), rect, 0, 1)->extent(), rect);
    EXPECT_EQ(namedGradient("gradient:#ff0000", std::nullopt, rect, 0, 1)->extent(), rect);
    EXPECT_EQ(namedGradient("iridescent", std::nullopt, rect, 0, 1)->extent(), rect);
}

TEST(LinearGradient, StopsAndBounds) {
    // An offset rect: the axis runs through the rect's own centre.
    const ImageRect rect{16, 8, 32, 48};
    const Bitmap offset = rendered(linearGradient(90, {ImageColour::linear(1, 0, 0), ImageColour::linear(0, 0, 1)}, rect),
                                   canvas);
    expectColour(at(offset, 31, 30), mix(red, blue, 0.49), 0.02);
    expectColour(at(offset, 32, 30), mix(red, blue, 0.51), 0.02);
    EXPECT_EQ(at(offset, 8, 30)[3], 0);  // nothing outside the rect
    EXPECT_EQ(at(offset, 32, 60)[3], 0);

    // Colours beyond the most a gradient takes are dropped.
    std::vector<ImageColour> many(maxGradientColours, ImageColour::linear(1, 0, 0));
    many.resize(maxGradientColours + 40, ImageColour::linear(0, 0, 1));
    const Bitmap capped = rendered(linearGradient(90, many, canvas), canvas);
    expectColour(at(capped, 63, 32), red);

    // Unusable rects give the empty image.
    EXPECT_TRUE(linearGradient(180, {}, {0, 0, 0, 10}).isEmpty());
    EXPECT_TRUE(linearGradient(180, {}, ImageRect::infinite()).isEmpty());
    EXPECT_TRUE(namedGradient("gradient:#ff0000", std::nullopt, {0, 0, std::nan(""), 4}, 0, 1)->isEmpty());
}

}  // namespace
}  // namespace kestrune
