#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "KestruneCore/look/GradeOutput.h"

namespace gradeOutput = kestrune::gradeOutput;

namespace {

float fromBits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The curve's code of one value, the red byte of its pixel.
std::uint32_t curveCode(float v) {
    gradeOutput::Word pixel = 0;
    gradeOutput::byCurve(&v, &v, &v, &pixel, 1);
    return pixel & 0xffu;
}

}  // namespace

// A small frame's rows through the 8-at-a-time output and through the curve, value by value: the same bytes,
// alpha kept, for values across the curve and its edges, out of range and not numbers, and for a width that
// leaves a tail.
TEST(GradeOutput, EightAtATimeGivesTheCurvesBytes) {
    constexpr int width = 8 * 37 + 5;
    constexpr int rows = 24;
    std::vector<float> r(width), g(width), b(width);
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                              0.018053968510807f, std::nextafter(0.018053968510807f, 0.0f),
                              std::numeric_limits<float>::denorm_min(), 1e-30f};
    for (int row = 0; row < rows; ++row) {
        for (int x = 0; x < width; ++x) {
            const int i = row * width + x;
            // Values spread over -0.05 … 1.05, with every seventh one a value from the list above.
            r[x] = -0.05f + 1.1f * static_cast<float>(i) / (rows * width);
            g[x] = 1.0f - r[x];
            b[x] = i % 7 == 0 ? specials[(i / 7) % std::size(specials)] : 0.5f * r[x] + 0.25f;
        }
        std::vector<std::uint32_t> quick(width), curve(width);
        for (int x = 0; x < width; ++x) quick[x] = curve[x] = 0x80000000u | static_cast<std::uint32_t>(x % 251) << 24;
        if (!gradeOutput::byEightWhereQuicker(r.data(), g.data(), b.data(), quick.data(), width))
            GTEST_SKIP() << "this processor has no 256-bit registers with fused multiply-adds";
        gradeOutput::byCurve(r.data(), g.data(), b.data(), curve.data(), width);
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(quick[x], curve[x]) << "row " << row << " pixel " << x << ": " << r[x] << " " << g[x] << " " << b[x];
    }
}

// The quick codes, where they are sure, are the curve's for every 997th float from 0 to 1, and for the
// floats on both sides of each code's edges; a value that is not a number is never sure.
TEST(GradeOutput, QuickCodesAreTheCurvesWhereSure) {
    std::vector<float> values;
    for (std::uint32_t bits = 0; bits <= 0x3f800000u; bits += 997) values.push_back(fromBits(bits));
    for (int code = 1; code < 256; ++code) {
        // The value whose code steps to `code`, found by halving, and the floats around it.
        float lo = 0, hi = 1;
        for (int k = 0; k < 60; ++k) {
            const float mid = 0.5f * (lo + hi);
            (curveCode(mid) >= static_cast<std::uint32_t>(code) ? hi : lo) = mid;
        }
        float v = hi;
        for (int k = 0; k < 8; ++k) v = std::nextafter(v, 0.0f);
        for (int k = 0; k < 16; ++k, v = std::nextafter(v, 2.0f)) values.push_back(v);
    }
    while (values.size() % 8 != 0) values.push_back(1.0f);
    std::size_t sureCount = 0;
    for (std::size_t at = 0; at < values.size(); at += 8) {
        std::uint32_t codes[8];
        const int sure = gradeOutput::quickEightCodes(values.data() + at, codes);
        if (sure < 0) GTEST_SKIP() << "this processor has no 256-bit registers with fused multiply-adds";
        for (int i = 0; i < 8; ++i) {
            if (!(sure >> i & 1)) continue;
            ++sureCount;
            ASSERT_EQ(codes[i], curveCode(values[at + i])) << values[at + i];
        }
    }
    EXPECT_GT(sureCount, values.size() * 9 / 10);  // the curve is the exception
    const float notNumbers[8] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    std::uint32_t codes[8];
    EXPECT_EQ(gradeOutput::quickEightCodes(notNumbers, codes) & 3, 0);
}
