/*
 * Compares the AVX-512 row functions of blurRows and effectRows bit for bit with scalar loops
 * written here. Each test draws random rows from a fixed seed, works out the expected row one
 * value at a time, runs the wide function on the same input and compares the raw bytes. The scalar
 * helpers spell out where a multiply and an add round separately and where std::fma rounds them
 * once, because that choice can change the last bit. Rows that are changed in place are copied for
 * the expectation before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "KestruneCore/look/BlurRows.h"
#include "KestruneCore/look/EffectRows.h"

using namespace kestrune;

namespace {

// Values of every sort a row may hold: in and out of 0 … 1, zeros of both signs, tiny and huge ones.
std::vector<float> rowOf(std::mt19937& rng, int n) {
    std::uniform_real_distribution<float> u(-1.5f, 2.5f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) {
        // Four draws in ten give a fixed value: a zero of either sign, a subnormal (1e-41), or
        // 3e37, which is huge but leaves room for the sum of two (6e37) below the float maximum of
        // about 3.4e38.
        switch (rng() % 10) {
            case 0: x = 0.0f; break;
            case 1: x = -0.0f; break;
            case 2: x = 1e-41f; break;
            case 3: x = 3e37f; break;
            default: x = u(rng);
        }
    }
    return v;
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN match the same NaN; float equality would do
// neither.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The loops the wide ones stand for, each step rounded on its own.
__attribute__((optimize("fp-contract=off"))) float halved(const float* in, int t) {
    // Starting from +0 matters for the sign of zero: four terms of -0.0 still sum to +0.0. For t =
    // 0 the first read is in[-1], so callers pass a pointer one past the start of their row.
    float sum = 0;
    sum += 0.125f * in[2 * t - 1];
    sum += 0.375f * in[2 * t];
    sum += 0.375f * in[2 * t + 1];
    sum += 0.125f * in[2 * t + 2];
    return sum;
}

__attribute__((optimize("fp-contract=off"))) float blurredAcross(const float* in, const std::vector<float>& w, int i) {
    // w[0] weighs the centre and w[d] both neighbours at distance d. The neighbours are added
    // before the multiply, and that order is part of the result being compared; i needs w.size() -
    // 1 values on either side.
    float sum = w[0] * in[i];
    for (std::size_t d = 1; d < w.size(); ++d) {
        const int k = static_cast<int>(d);
        sum += w[d] * (in[i - k] + in[i + k]);
    }
    return sum;
}

// Rounds three times: the difference, the product and the sum. The attribute keeps the compiler
// from fusing the last two.
__attribute__((optimize("fp-contract=off"))) float mixed(float a, float b, float w) { return a + (b - a) * w; }

// The argument order lets NaN and -0.0 through unchanged: both comparisons are false for them, so
// max and then min return their first argument.
float unit(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// The leak's pixel x over s with the vectorised loop's roundings: `fused` in its blocks of 16 and last values.
__attribute__((optimize("fp-contract=off"))) float leaked(float s, float colour, int x, float centreX, float dy2,
                                                         float r0, float r1, float inverse, bool spread, bool fused) {
    // Distances are taken from the pixel's middle, so x = 4 with centreX = 4.5 gives dx = 0.
    const float dx = static_cast<float>(x) + 0.5f - centreX;
    const float d = std::sqrt(fused ? std::fma(dx, dx, dy2) : dx * dx + dy2);
    // With spread, t climbs from 0 at r0 to 1 at r1; without it, t jumps from 0 to 1 at r1 and r0
    // and inverse are not used. The glow is gone where t is 1.
    const float t = spread ? unit((d - r0) * inverse) : (d >= r1 ? 1.0f : 0.0f);
    const float glow = colour * (1.0f - t);
    // Both forms compute 1 - (1 - s)(1 - glow) and round s + glow first; the fused one then rounds
    // the product and the subtraction together.
    return fused ? std::fma(-s, glow, s + glow) : s + glow - s * glow;
}

}  // namespace

// Every length of row, so that each count of values left after the blocks of 16 is met.
TEST(WideRows, HalvingAndSmallBlurAcrossRoundAsTheHeldLoops) {
    if (!blurRows::available()) GTEST_SKIP() << "the processor has no AVX-512";
    std::mt19937 rng(3);
    // Centre weight first, then distances 1 to 4. They add up to 1.05 over both sides, which does
    // no harm as only the rounding is compared.
    const std::vector<float> weights = {0.3f, 0.2f, 0.1f, 0.05f, 0.025f};
    for (int count = 1; count <= 120; ++count) {
        // Seen from in.data() + 1, the reads run from index -1 to 2 * count, which is 2 * count +
        // 2 values; a count of 1 needs four.
        const std::vector<float> in = rowOf(rng, 2 * count + 2);
        std::vector<float> expected(static_cast<std::size_t>(count)), got(expected.size());
        for (int t = 0; t < count; ++t) expected[static_cast<std::size_t>(t)] = halved(in.data() + 1, t);
        blurRows::halve(in.data() + 1, got.data(), count);
        EXPECT_TRUE(sameBits(got, expected)) << count << " texels halved";

        const int radius = static_cast<int>(weights.size()) - 1, n = count + 2 * radius;
        const std::vector<float> row = rowOf(rng, n);
        // The first and last `radius` places are outside the range asked for. They hold -7 in both
        // rows, so a write beyond the range shows up in the comparison.
        std::vector<float> across(static_cast<std::size_t>(n), -7.0f), wide = across;
        for (int i = radius; i < n - radius; ++i)
            across[static_cast<std::size_t>(i)] = blurredAcross(row.data(), weights, i);
        blurRows::blurAcross(row.data(), weights.data(), radius, wide.data(), radius, n - radius);
        EXPECT_TRUE(sameBits(wide, across)) << count << " texels blurred across";
    }
}

// The enlargement keeps the vectorised loop's roundings: fused in its blocks of 16 and its last few values,
// not fused in the 8 after its blocks.
TEST(WideRows, EnlargementRoundsAsTheVectorisedLoop) {
    if (!blurRows::available()) GTEST_SKIP() << "the processor has no AVX-512";
    std::mt19937 rng(5);
    for (int n = 1; n <= 120; ++n) {
        const int grid = 2 << (n % 4);
        std::vector<int> base, low, high;
        std::vector<float> weight;
        for (int x = 0; x < n; ++x) {
            const int texel = 1 + x / grid;
            // Each block of 16 pixels has one base texel, and low and high are offsets from it.
            // With a grid of 2, pixel 31 lies in texel 16 and its block's base is 9, so low is 7
            // and high is 8.
            if (x % 16 == 0) base.push_back(texel);
            low.push_back(texel - base.back());
            high.push_back(texel + 1 - base.back());
            weight.push_back((static_cast<float>(x % grid) + 0.5f) / static_cast<float>(grid));
        }
        // Sixteen texels counted from the last block's base still lie inside this row: the base is
        // at most 1 + (n - 1) / grid.
        const std::vector<float> texels = rowOf(rng, n / grid + 20);
        std::vector<float> expected(static_cast<std::size_t>(n)), got(expected.size());
        const int blocks = n / 16 * 16;
        for (int x = 0; x < n; ++x) {
            const auto i = static_cast<std::size_t>(x);
            const float a = texels[static_cast<std::size_t>(base[i / 16] + low[i])];
            const float b = texels[static_cast<std::size_t>(base[i / 16] + high[i])];
            // For n = 45 the blocks end at 32, pixels 32 to 39 are unfused and 40 to 44 fused; for
            // n = 37 only five are left, so all are fused.
            const bool unfused = n - blocks >= 8 && x >= blocks && x < blocks + 8;
            expected[i] = unfused ? mixed(a, b, weight[i]) : std::fma(b - a, weight[i], a);
        }
        blurRows::enlarge(texels.data(), base.data(), low.data(), high.data(), weight.data(), got.data(), n);
        EXPECT_TRUE(sameBits(got, expected)) << n << " pixels";
    }
}

TEST(WideRows, SplitRoundsAndHoldsAsThePixelLoop) {
    if (!effectRows::available()) GTEST_SKIP() << "the processor has no AVX-512";
    std::mt19937 rng(9);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int n = 1; n <= 120; ++n) {
        // The cast comes before the minus because rng() is unsigned and negating it directly would
        // wrap. left lies in -8 … 0 and right in 0 … 8.
        const long long left = -static_cast<long long>(rng() % 9), right = rng() % 9;
        const int width = n + 20;
        std::vector<float> red = rowOf(rng, width), blue = rowOf(rng, width), g = rowOf(rng, width);
        red[static_cast<std::size_t>(rng() % width)] = nan, g[static_cast<std::size_t>(rng() % width)] = nan;
        const float wl = std::uniform_real_distribution<float>(0, 1)(rng), wr = 1 - wl;
        // Starting at -left makes the first red read index 0. The last blue read is from + n +
        // right, at most n + 16, inside the width of n + 20.
        const int from = static_cast<int>(-left), to = from + n;
        // g is clamped in place, so its expectation is copied here, before the call. Pixels
        // outside from … to must keep their old values: zero in r and b, the drawn ones in g.
        std::vector<float> r(static_cast<std::size_t>(width)), b = r, gExpected = g, rExpected = r, bExpected = b;
        for (int x = from; x < to; ++x) {
            const auto i = static_cast<std::size_t>(x);
            rExpected[i] = unit(mixed(red[i + left], red[i + left + 1], wl));
            gExpected[i] = unit(g[i]);
            bExpected[i] = unit(mixed(blue[i + right], blue[i + right + 1], wr));
        }
        effectRows::split(red.data(), blue.data(), left, right, wl, wr, r.data(), g.data(), b.data(), from, to);
        EXPECT_TRUE(sameBits(r, rExpected) && sameBits(g, gExpected) && sameBits(b, bExpected)) << n << " pixels";
    }
}

TEST(WideRows, LeakRoundsAsTheVectorisedLoop) {
    if (!effectRows::available()) GTEST_SKIP() << "the processor has no AVX-512";
    std::mt19937 rng(11);
    const float colour[3] = {1.3f, 0.55f, -0.2f};
    for (const bool spread : {true, false}) {
        for (int width = 1; width <= 120; ++width) {
            // Centres on and off the row, some pixels at the centre itself (a distance of zero).
            const float centreX = static_cast<float>(rng() % 160) - 20.5f, dy2 = (rng() % 3 == 0) ? 0.0f : 37.25f;
            // The radii grow with the row, so a row can hold pixels inside r0, on the ramp and
            // beyond r1. r1 - r0 is 0.85 of the width and never zero.
            const float r0 = 0.1f * static_cast<float>(width), r1 = 0.95f * static_cast<float>(width);
            const float inverse = spread ? 1.0f / (r1 - r0) : 0.0f;
            std::vector<float> rows[3] = {rowOf(rng, width), rowOf(rng, width), rowOf(rng, width)};
            // leak changes the rows in place, so the expected ones start as copies of its input.
            std::vector<float> expected[3] = {rows[0], rows[1], rows[2]};
            const int blocks = width / 16 * 16;
            for (int c = 0; c < 3; ++c)
                for (int x = 0; x < width; ++x) {
                    // The same split as in the enlargement: a width of 29 has pixels 16 to 23
                    // unfused and the rest fused.
                    const bool fused = !(width - blocks >= 8 && x >= blocks && x < blocks + 8);
                    float& v = expected[c][static_cast<std::size_t>(x)];
                    v = leaked(v, colour[c], x, centreX, dy2, r0, r1, inverse, spread, fused);
                }
            effectRows::leak(centreX, dy2, r0, r1, inverse, spread, colour, rows[0].data(), rows[1].data(),
                             rows[2].data(), width);
            for (int c = 0; c < 3; ++c)
                EXPECT_TRUE(sameBits(rows[c], expected[c])) << width << " pixels, channel " << c << ", spread " << spread;
        }
    }
}
