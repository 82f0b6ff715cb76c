#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestruneCore/analysis/ContactSheet.h"
#include "KestruneCore/analysis/LabelReader.h"
#include "KestruneCore/analysis/TesseractTextEngine.h"

namespace kestrune {
namespace {

using Layout = ContactSheet::Layout;
using RGB = std::array<int, 3>;

// Tesseract's OpenMP teams spin when the machine is busy (other test executables run beside this one);
// dynamic teams size themselves to the load. The setting holds for this, the testing, thread.
const bool dynamicTeams = [] {
    if (auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"))) set(1);
    return true;
}();

Bitmap solid(int width, int height, RGB colour) {
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(colour[c]);
            p[3] = 255;
        }
    return b;
}

RGB at(const Bitmap& b, int x, int y) {
    const std::uint8_t* p = b.pixel(x, y);
    return {p[0], p[1], p[2]};
}

bool near(RGB a, RGB b, int tolerance = 2) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

const std::vector<RGB> palette = {{200, 40, 40},  {40, 200, 40},  {40, 40, 200}, {200, 200, 40},
                                  {200, 40, 200}, {40, 200, 200}, {230, 140, 60}};
const RGB background = {26, 26, 26};  // grey 0.1

std::vector<FrameGenerator::Image> colouredFrames(int width, int height, const std::vector<double>& times) {
    std::vector<FrameGenerator::Image> frames;
    for (std::size_t i = 0; i < times.size(); ++i) frames.push_back({times[i], solid(width, height, palette[i % 7])});
    return frames;
}

TEST(ContactSheetLayout, SizesFromTheFirstFrame) {
    struct Case {
        std::size_t count;
        int columns, width, firstWidth, firstHeight;
        Layout want;
    };
    for (const Case& c : {
             // Seven 16:9 frames in 5 columns of 240: 2 rows, 1224 x 282, cells 240 x 135.
             Case{7, 5, 240, 1920, 1080, {5, 2, 240, 135, 1224, 282}},
             Case{5, 5, 220, 1280, 720, {5, 1, 220, 123, 1124, 131}},  // 220 × 9 ÷ 16 = 123.75
             Case{1, 5, 240, 1080, 1920, {5, 1, 240, 426, 1224, 434}},
             Case{3, 1, 100, 100, 100, {1, 3, 100, 100, 108, 316}},
             Case{2, 2, 10, 4000, 1, {2, 1, 10, 1, 32, 9}},  // a cell is at least a pixel high
         }) {
        EXPECT_EQ(ContactSheet::layout(c.count, c.columns, c.width, c.firstWidth, c.firstHeight), c.want)
            << c.count << " frames, " << c.columns << " columns of " << c.width;
    }
}

TEST(ContactSheetLayout, RefusesSheetsOutOfBounds) {
    struct Case {
        std::size_t count;
        int columns, width, firstWidth, firstHeight;
    };
    for (const Case& c : {Case{0, 5, 240, 16, 9}, Case{2001, 5, 240, 16, 9}, Case{7, 0, 240, 16, 9},
                          Case{7, 101, 240, 16, 9}, Case{7, -5, 240, 16, 9}, Case{7, 5, 0, 16, 9},
                          Case{7, 5, 4097, 16, 9}, Case{7, 5, 240, 0, 9}, Case{7, 5, 240, 16, 0},
                          Case{2000, 1, 240, 16, 9},   // 2000 rows: far too tall
                          Case{1, 5, 4096, 1, 100},   // one cell 409600 high
                          Case{2000, 50, 300, 1, 1}}) // 15204 x 12164: too many pixels
        EXPECT_THROW(ContactSheet::layout(c.count, c.columns, c.width, c.firstWidth, c.firstHeight),
                     std::invalid_argument)
            << c.count << " " << c.columns << " " << c.width << " " << c.firstWidth << "x" << c.firstHeight;
}

TEST(ContactSheetTime, OneDecimalAndSeconds) {
    EXPECT_EQ(ContactSheet::timeText(0), "0.0s");
    EXPECT_EQ(ContactSheet::timeText(12.5), "12.5s");
    EXPECT_EQ(ContactSheet::timeText(3.14159), "3.1s");
    EXPECT_EQ(ContactSheet::timeText(59.96), "60.0s");
    EXPECT_EQ(ContactSheet::timeText(3600.04), "3600.0s");
}

TEST(ContactSheetMake, GridOfFramesInOrder) {
    const auto frames = colouredFrames(160, 90, {0.5, 1, 1.5, 2, 2.5, 3, 123.4});
    const auto sheet = ContactSheet::make(frames, 5, 240);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width, 1224);
    EXPECT_EQ(sheet->height, 282);
    for (std::size_t i = 0; i < 7; ++i) {
        const int x = static_cast<int>(i % 5) * 244 + 4;
        const int top = static_cast<int>(i / 5) * 139 + 4;
        // Every corner of the cell above its tag, and its right side down to the bottom, shows the frame.
        for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{0, 0}, {239, 0}, {120, 60}, {239, 134}, {0, 90}})
            EXPECT_TRUE(near(at(*sheet, x + dx, top + dy), palette[i])) << "frame " << i << " at +" << dx << ",+" << dy;
        // Just outside the cell: the background.
        EXPECT_TRUE(near(at(*sheet, x - 1, top + 60), background)) << i;
        EXPECT_TRUE(near(at(*sheet, x + 240, top + 60), background)) << i;
        EXPECT_TRUE(near(at(*sheet, x + 120, top - 1), background)) << i;
        EXPECT_TRUE(near(at(*sheet, x + 120, top + 135), background)) << i;
    }
    // The three cells the frames do not fill stay background.
    for (int column = 2; column < 5; ++column) EXPECT_TRUE(near(at(*sheet, column * 244 + 124, 143 + 60), background));
    for (int y = 0; y < sheet->height; ++y) EXPECT_EQ(sheet->pixel(0, y)[3], 255);
}

// Where the tag of the cell at (x, top), cell height h, ends on its bottom row: the first column from the
// left that shows the frame's own colour again.
int tagWidth(const Bitmap& sheet, int x, int top, int h, RGB colour) {
    for (int dx = 0; dx < 240; ++dx)
        if (near(at(sheet, x + dx, top + h - 2), colour)) return dx;
    return 240;
}

TEST(ContactSheetMake, TimeTagsAtTheLowerLeft) {
    const auto frames = colouredFrames(160, 90, {1.5, 123.4});
    const auto sheet = ContactSheet::make(frames, 2, 240);
    ASSERT_TRUE(sheet);
    const int h = 135;
    for (std::size_t i = 0; i < 2; ++i) {
        const int x = static_cast<int>(i) * 244 + 4;
        const int top = 4;
        // The tag darkens the frame to 40 %: black at 60 % opacity.
        const RGB dark = {palette[i][0] * 4 / 10, palette[i][1] * 4 / 10, palette[i][2] * 4 / 10};
        EXPECT_TRUE(near(at(*sheet, x + 1, top + h - 1), dark, 3)) << i;
        // 240 ÷ 7 = 34.3 px high: dark at 34 px above the bottom, the frame's colour at 36.
        EXPECT_TRUE(near(at(*sheet, x + 1, top + h - 34), dark, 3)) << i;
        EXPECT_TRUE(near(at(*sheet, x + 1, top + h - 36), palette[i])) << i;
        // White text inside the tag.
        int white = 0;
        for (int y = top + h - 34; y < top + h; ++y)
            for (int dx = 0; dx < 100; ++dx) white += near(at(*sheet, x + dx, y), {255, 255, 255}, 10);
        EXPECT_GT(white, 30) << i;
    }
    // The tag is as wide as its text plus 10: "123.4s" is two digits wider than "1.5s".
    const int shortTag = tagWidth(*sheet, 4, 4, h, palette[0]);
    const int longTag = tagWidth(*sheet, 248, 4, h, palette[1]);
    EXPECT_GT(shortTag, 40);
    EXPECT_LT(shortTag, 100);
    EXPECT_GT(longTag - shortTag, 20);
    EXPECT_LT(longTag - shortTag, 50);

    // And the tags read as the times.
    TesseractTextEngine engine;
    for (std::size_t i = 0; i < 2; ++i) {
        Bitmap tag(120, 40);
        for (int y = 0; y < 40; ++y)
            for (int dx = 0; dx < 120; ++dx)
                std::copy_n(sheet->pixel(static_cast<int>(i) * 244 + 4 + dx, 4 + h - 40 + y), 4, tag.pixel(dx, y));
        std::string read;
        for (const OCRWord& w : LabelReader::words(engine.lines(tag), 120, 40)) read += w.w + " ";
        EXPECT_NE(read.find(i == 0 ? "1.5s" : "123.4s"), std::string::npos) << read;
    }
}

TEST(ContactSheetMake, OtherShapesAreStretchedIntoTheCell) {
    std::vector<FrameGenerator::Image> frames = colouredFrames(320, 180, {0, 1});
    // A square picture, left half red and right half blue, and one with half-transparent pixels.
    Bitmap halves = solid(50, 50, {255, 0, 0});
    for (int y = 0; y < 50; ++y)
        for (int x = 25; x < 50; ++x) {
            halves.pixel(x, y)[0] = 0;
            halves.pixel(x, y)[2] = 255;
        }
    frames[0].bitmap = halves;
    Bitmap clear = solid(16, 9, {255, 255, 255});
    for (std::size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 128;
    frames.push_back({2, clear});
    const auto sheet = ContactSheet::make(frames, 3, 160);  // cells 160 x 160, shaped by the first frame
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->height, 168);
    EXPECT_TRUE(near(at(*sheet, 4 + 10, 4 + 10), {255, 0, 0}));
    EXPECT_TRUE(near(at(*sheet, 4 + 150, 4 + 10), {0, 0, 255}));
    EXPECT_TRUE(near(at(*sheet, 4 + 150, 4 + 159), {0, 0, 255}));
    // The 16:9 frame fills the whole square cell.
    EXPECT_TRUE(near(at(*sheet, 168 + 1, 4 + 1), palette[1]));
    EXPECT_TRUE(near(at(*sheet, 168 + 159, 4 + 120), palette[1]));
    // Half-transparent white over the background: an opaque mid grey.
    const RGB mixed = at(*sheet, 332 + 80, 4 + 40);
    EXPECT_TRUE(near(mixed, {141, 141, 141}, 3)) << mixed[0];
    EXPECT_EQ(sheet->pixel(332 + 80, 4 + 40)[3], 255);
}

TEST(ContactSheetMake, NoFramesOrBadFrames) {
    EXPECT_FALSE(ContactSheet::make({}, 5, 240));
    EXPECT_THROW(ContactSheet::make(colouredFrames(16, 9, {1}), 0, 240), std::invalid_argument);
    EXPECT_THROW(ContactSheet::make(colouredFrames(16, 9, {1}), 5, -1), std::invalid_argument);
    auto empty = colouredFrames(16, 9, {1, 2});
    empty[1].bitmap = Bitmap();
    EXPECT_THROW(ContactSheet::make(empty, 5, 240), std::invalid_argument);
    auto shortPixels = colouredFrames(16, 9, {1});
    shortPixels[0].bitmap.rgba.resize(10);
    EXPECT_THROW(ContactSheet::make(shortPixels, 5, 240), std::invalid_argument);
    EXPECT_THROW(ContactSheet::make(colouredFrames(16, 9, {NAN}), 5, 240), std::invalid_argument);
}

}  // namespace
}  // namespace kestrune
