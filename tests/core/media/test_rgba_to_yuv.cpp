/*
 * Checks the conversion of RGBA or BGRA pixels to limited-range BT.709 planes, with one chroma
 * sample for each 2x2 block, against the same formula in doubles. The pictures go through convert,
 * which allocates the planes and calls the converter once or in two bands. One test uses flat
 * colours in both byte orders, the other a noisy picture with padded rows whose banded result must
 * equal the whole one. Widths, heights and the split are even here, so no block is cut by an edge
 * or shared by two bands.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KestruneCore/media/RgbaToYuv.h"

namespace kestrune {
namespace {

// Limited-range BT.709 from full-range R'G'B' (0…255), worked out in doubles.
std::array<double, 3> reference(double r, double g, double b) {
    // The divisors 2 * (1 - kb) and 2 * (1 - kr) scale each colour difference to ±0.5 of full
    // range, hence 128 ± 112. Pure blue has b - y = 0.9278 * 255, which gives 128 + 112 = 240.
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const double y = kr * r + kg * g + kb * b;
    return {16 + 219 * y / 255, 128 + 224 * (b - y) / (2 * (1 - kb)) / 255,
            128 + 224 * (r - y) / (2 * (1 - kr)) / 255};
}

struct Converted {
    std::vector<std::uint8_t> y, u, v;
};

// Converts a picture whose rows are `stride` bytes apart, in one call or in two bands.
Converted convert(const std::vector<std::uint8_t>& pixels, int width, int height, int stride, bool bgra,
                  int split = 0) {
    // The few spare bytes past each plane start at zero and are part of the vectors, so comparing
    // two results compares them too.
    Converted c{std::vector<std::uint8_t>(width * height + 3),
                std::vector<std::uint8_t>(width * height / 4 + 1),
                std::vector<std::uint8_t>(width * height / 4 + 1)};
    const Yuv420Planes planes{c.y.data(), c.u.data(), c.v.data(), width, width / 2, width / 2};
    if (split > 0) {
        // The lower band goes first, so an upper band that wrote past its last row would spoil
        // finished rows and show in the comparison. Both calls take the whole picture's pointers
        // and absolute row numbers.
        rgbaToYuv420(pixels.data(), stride, bgra, width, split, height, planes);
        rgbaToYuv420(pixels.data(), stride, bgra, width, 0, split, planes);
    } else {
        rgbaToYuv420(pixels.data(), stride, bgra, width, 0, height, planes);
    }
    return c;
}

TEST(RgbaToYuv, FlatColoursMatchTheBT709LimitedRangeFormulaInBothByteOrders) {
    const std::array<std::array<int, 3>, 10> colours{{{0, 0, 0},
                                                      {255, 255, 255},
                                                      {255, 0, 0},
                                                      {0, 255, 0},
                                                      {0, 0, 255},
                                                      {128, 128, 128},
                                                      {255, 255, 0},
                                                      {12, 200, 77},
                                                      {250, 3, 190},
                                                      {1, 2, 3}}};
    for (const auto& [r, g, b] : colours) {
        for (const bool bgra : {false, true}) {
            std::vector<std::uint8_t> pixels;
            for (int i = 0; i < 4 * 2; ++i) {
                // The fourth byte, 77, is neither 0 nor 255, so a result that depended on alpha
                // would miss the formula.
                const std::array<int, 4> p =
                    bgra ? std::array<int, 4>{b, g, r, 77} : std::array<int, 4>{r, g, b, 77};
                for (const int c : p) pixels.push_back(static_cast<std::uint8_t>(c));
            }
            const Converted c = convert(pixels, 4, 2, 16, bgra);
            const auto want = reference(r, g, b);
            SCOPED_TRACE(testing::Message() << r << "," << g << "," << b << (bgra ? " BGRA" : " RGBA"));
            // Rounding to the nearest integer is off by up to 0.5; the extra 0.01 leaves room for
            // small arithmetic error.
            for (int i = 0; i < 8; ++i) EXPECT_NEAR(c.y[i], want[0], 0.51);
            for (int i = 0; i < 2; ++i) {
                EXPECT_NEAR(c.u[i], want[1], 0.51);
                EXPECT_NEAR(c.v[i], want[2], 0.51);
            }
        }
    }
    // The extremes land on the ends of the limited range.
    std::vector<std::uint8_t> white(4 * 4, 255), blue{0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0};
    EXPECT_EQ(convert(white, 2, 2, 8, false).y[0], 235);
    EXPECT_EQ(convert(blue, 2, 2, 8, false).u[0], 240);
}

TEST(RgbaToYuv, ChromaIsTheMeanOfEachBlockAndBandsMatchOneCall) {
    // A noisy picture with padded rows: every luma sample and every block's chroma against the formula,
    // and the same bytes when the rows are converted in two bands.
    const int width = 38, height = 22, stride = width * 4 + 12;
    // The noise covers just the first 152 bytes of each 164-byte row; the 12 bytes of padding keep
    // 0xee and must not reach the planes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height, 0xee);
    std::srand(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            pixels[y * stride + x] = static_cast<std::uint8_t>(std::rand() & 255);
    const Converted whole = convert(pixels, width, height, stride, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &pixels[y * stride + x * 4];
            ASSERT_NEAR(whole.y[y * width + x], reference(p[0], p[1], p[2])[0], 0.51) << x << "," << y;
        }
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                // k / 2 picks the row and k % 2 the column within the block, so k = 3 is its lower
                // right pixel.
                const std::uint8_t* p = &pixels[(2 * y + k / 2) * stride + (2 * x + k % 2) * 4];
                // The formula is linear, so averaging the colours first, without rounding, gives
                // the mean of the four pixels' chroma.
                r += p[0] / 4.0, g += p[1] / 4.0, b += p[2] / 4.0;
            }
            const auto want = reference(r, g, b);
            ASSERT_NEAR(whole.u[y * (width / 2) + x], want[1], 0.51) << x << "," << y;
            ASSERT_NEAR(whole.v[y * (width / 2) + x], want[2], 0.51) << x << "," << y;
        }
    const Converted banded = convert(pixels, width, height, stride, false, 10);
    EXPECT_EQ(banded.y, whole.y);
    EXPECT_EQ(banded.u, whole.u);
    EXPECT_EQ(banded.v, whole.v);
}

}  // namespace
}  // namespace kestrune
