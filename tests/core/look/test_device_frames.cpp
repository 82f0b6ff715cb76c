#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/look/DeviceFrame.h"
#include "KestruneCore/look/PrintTexture.h"
#include "KestruneCore/look/ShapeMasks.h"
#include "KestruneCore/look/TransitionFilters.h"
#include "tests/core/look/LayerTesting.h"

namespace kestrune {
namespace {

using testing::expectColour;
using testing::Pixel;
using testing::rendered;
using testing::solid;
using testing::srgb;

const ImageRect canvas{0, 0, 64, 64};
const Pixel white{1, 1, 1, 1}, clear{0, 0, 0, 0};

Pixel device(double r, double g, double b) { return {srgb(r), srgb(g), srgb(b), 1}; }

class DeviceFrameTest : public ::testing::Test {
protected:
    Bitmap frame(std::string_view name, const ImageRect& box, double radius, double scale) {
        return rendered(deviceFrame(name, solid(1, 1, 1, box), box, radius, canvas, scale, masks), canvas);
    }
    ShapeMasks masks;
};

TEST_F(DeviceFrameTest, OtherNamesLeaveThePicture) {
    const Image picture = solid(1, 1, 1, {16, 16, 32, 32});
    for (const char* name : {"tablet", "Phone", ""})
        EXPECT_EQ(deviceFrame(name, picture, {16, 16, 32, 32}, 0, canvas, 1, masks).node(), picture.node()) << name;
}

TEST_F(DeviceFrameTest, PhoneBezelRimAndIsland) {
    // Scale 0.5: the bezel is 8 pixels around the box (8, 8, 48, 48) with corners of 8, the rim one pixel more.
    const Bitmap b = frame("phone", {16, 16, 32, 32}, 0, 0.5);
    const auto at = [&](int x, int y) { return testing::at(b, x, y); };
    const Pixel body = device(0.07, 0.07, 0.08), rim = device(0.35, 0.35, 0.38), island = device(0.04, 0.04, 0.05);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 32}, {53, 32}, {32, 9}, {32, 54}, {11, 11}})
        expectColour(at(x, y), body, 0.005);
    expectColour(at(7, 32), rim, 0.005);
    expectColour(at(32, 56), rim, 0.005);
    expectColour(at(6, 32), clear);
    expectColour(at(8, 8), clear);   // rounded by radius + 16·s even for a square box
    expectColour(at(57, 57), clear);
    expectColour(at(20, 20), white);
    expectColour(at(47, 47), white);  // the box keeps its square corners
    // The island: a pill 0.3 of the box wide, from 15 to 5 pixels below the box's top.
    expectColour(at(32, 38), island, 0.005);
    expectColour(at(28, 38), island, 0.005);
    expectColour(at(25, 38), white);
    expectColour(at(32, 44), white);
    expectColour(at(32, 32), white);
}

TEST_F(DeviceFrameTest, PhoneCornersGrowWithTheBoxRadius) {
    const Pixel body = device(0.07, 0.07, 0.08);
    expectColour(testing::at(frame("phone", {16, 16, 32, 32}, 0, 0.5), 11, 11), body, 0.005);
    // Radius 8 gives the body corners of 16 (the rim 17): (10, 10) lies outside them.
    expectColour(testing::at(frame("phone", {16, 16, 32, 32}, 8, 0.5), 10, 10), clear);
}

TEST_F(DeviceFrameTest, WindowTitleBarAndDots) {
    // Scale 0.5, box (8, 4, 48, 32): the bar (8, 36, 48, 23) on top, the window (7, 3, 50, 57).
    const Bitmap b = frame("window", {8, 4, 48, 32}, 0, 0.5);
    const auto at = [&](int x, int y) { return testing::at(b, x, y); };
    const Pixel body = device(0.79, 0.79, 0.81), bar = device(0.93, 0.93, 0.94);
    expectColour(at(30, 20), white);
    expectColour(at(7, 20), body, 0.005);
    expectColour(at(30, 3), body, 0.005);
    expectColour(at(30, 59), body, 0.005);
    expectColour(at(30, 61), clear);
    expectColour(at(5, 20), clear);
    expectColour(at(30, 40), bar, 0.005);
    expectColour(at(55, 47), bar, 0.005);
    // Dots of 9 pixels: the first 9 from the bar's left edge, then every 14, centred on the bar.
    expectColour(at(21, 47), device(1.0, 0.37, 0.34), 0.005);
    expectColour(at(35, 47), device(1.0, 0.74, 0.18), 0.005);
    expectColour(at(49, 47), device(0.16, 0.78, 0.25), 0.005);
    expectColour(at(28, 47), bar, 0.005);
    expectColour(at(16, 47), bar, 0.005);
    expectColour(at(21, 53), bar, 0.005);
}

TEST(TexturePath, CountsAndPlaces) {
    const ImageRect page{0, 0, 1080, 1920};
    EXPECT_EQ(texturePath("triangles", page, 1)->polygons.size(), 9u * 16u);
    const auto triangles = *texturePath("triangles", {10, 20, 200, 100}, 1);
    ASSERT_EQ(triangles.polygons.size(), 2u);  // one row, two columns
    EXPECT_EQ(triangles.polygons[0], (std::vector<ImagePoint>{{10, 20}, {130, 20}, {130, 140}}));
    EXPECT_EQ(triangles.polygons[1], (std::vector<ImagePoint>{{130, 20}, {250, 140}, {130, 140}}));

    const auto hatch = *texturePath("hatch", page, 1);
    EXPECT_EQ(hatch.polygons.size(), 116u);  // from x = −1920 every 26 while below 1080
    EXPECT_EQ(hatch.polygons[0], (std::vector<ImagePoint>{{-1920, 0}, {-1915, 0}, {5, 1920}, {0, 1920}}));

    const auto lines = *texturePath("newsprint", page, 1);
    const double cw = (1080 - 80) / 3.0;
    ASSERT_GT(lines.polygons.size(), 14u);
    const auto lineAt = [&](std::size_t i) { return lines.polygons[i]; };
    EXPECT_EQ(lineAt(0)[0], (ImagePoint{30, 1860}));
    EXPECT_NEAR(lineAt(0)[1].x - 30, cw * (0.6 + 0.35 * TransitionFilters::lookHash(0)), 1e-9);
    EXPECT_NEAR(lineAt(8)[1].x - 30, cw * 0.3, 1e-9);                 // every ninth line is short
    EXPECT_NEAR(lineAt(12)[0].y, 1860 - 12 * 18, 1e-9);
    EXPECT_NEAR(lineAt(13)[0].y, 1860 - 13 * 18 - 27, 1e-9);          // the paragraph gap
    EXPECT_NEAR(lineAt(lines.polygons.size() - 1)[0].x, 30 + 2 * (cw + 10), 1e-9);  // the third column

    // A rect at most 100 s tall has no lines; other names, unusable rects and scales give no path.
    EXPECT_TRUE(texturePath("newsprint", {0, 0, 500, 100}, 1)->empty());
    EXPECT_FALSE(texturePath("stripes", page, 1));
    EXPECT_FALSE(texturePath("hatch", page, 0));
    EXPECT_FALSE(texturePath("hatch", {0, 0, 0, 10}, 1));
    // A scale so small against the rect that the pattern would need millions of parts.
    EXPECT_FALSE(texturePath("triangles", page, 1e-4));
    EXPECT_FALSE(texturePath("newsprint", page, 1e-6));
}

TEST(StepsPath, StairsFromTheRight) {
    const TexturePath steps = stepsPath(6, {0, 0, 60, 100});
    ASSERT_EQ(steps.polygons.size(), 1u);
    const auto& p = steps.polygons[0];
    ASSERT_EQ(p.size(), 14u);
    EXPECT_EQ(p[0], (ImagePoint{0, 0}));
    EXPECT_EQ(p[1], (ImagePoint{60, 0}));
    EXPECT_EQ(p[2], (ImagePoint{60, 100}));  // the rightmost step at full height
    EXPECT_EQ(p[3], (ImagePoint{50, 100}));
    EXPECT_NEAR(p[12].y, 75, 1e-9);          // the leftmost at 75 %
    EXPECT_NEAR(p[13].x, 0, 1e-9);
    EXPECT_NEAR(p[13].y, 75, 1e-9);
    EXPECT_EQ(stepsPath(0, {0, 0, 60, 100}).polygons[0].size(), 2u);
    EXPECT_EQ(stepsPath(-3, {0, 0, 60, 100}).polygons[0].size(), 2u);
    EXPECT_EQ(stepsPath(1 << 30, {0, 0, 60, 100}).polygons[0].size(), 2u + 2u * maxSteps);
}

TEST(NewsprintImage, PaperAndInk) {
    // At scale 0.25 in (0, 0, 100, 200) the first line of the first column covers x 7.5 … 23.5 at least,
    // y 185 … 186.75.
    const ImageRect page{0, 0, 100, 200};
    const Bitmap b = rendered(newsprintImage(std::nullopt, page, 0.25), page);
    const auto meanOfRow = [&](int y, int x0, int x1) {
        Pixel m{};
        for (int x = x0; x < x1; ++x)
            for (int i = 0; i < 4; ++i) m[i] += testing::at(b, x, y)[i] / (x1 - x0);
        return m;
    };
    const Pixel paper = meanOfRow(190, 0, 100);
    expectColour(paper, {srgb(0.93), srgb(0.91), srgb(0.86), 1}, 0.06);
    const Pixel line = meanOfRow(185, 8, 23);
    const double ink = 0.55 * srgb(0.3) + 0.45 * paper[0];
    EXPECT_NEAR(line[0], ink, 0.06);
    EXPECT_LT(line[0], paper[0] - 0.3);
    // A colour of its own for the paper.
    const Bitmap tinted = rendered(newsprintImage(ImageColour::linear(0, 0, 1), page, 0.25), page);
    EXPECT_GT(testing::at(tinted, 50, 190)[2], 0.8);
    EXPECT_LT(testing::at(tinted, 50, 190)[0], 0.2);
}

}  // namespace
}  // namespace kestrune
