// The freeze frames' wide row loops against the written loops they stand for, bit for bit, at every row
// length up to a few blocks past 100 and on values of every sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "KestruneCore/render/FreezeRows.h"

using namespace kestrune;

namespace {

constexpr int longest = 140;

// Floats of every sort a row may hold: in and out of 0 … 1, zeros of both signs, tiny, huge and infinite
// ones, and (with `nans`) values that are not numbers, quiet and signalling.
std::vector<float> floatsOf(std::mt19937& rng, std::size_t n, bool nans) {
    std::uniform_real_distribution<float> u(-0.5f, 1.5f);
    std::vector<float> v(n);
    for (float& x : v) {
        switch (rng() % 16) {
            case 0: x = 0.0f; break;
            case 1: x = -0.0f; break;
            case 2: x = 1e-41f; break;
            case 3: x = 3e37f; break;
            case 4: x = -std::numeric_limits<float>::infinity(); break;
            case 5: x = nans ? std::numeric_limits<float>::quiet_NaN() : 1.0f; break;
            case 6: x = nans ? std::numeric_limits<float>::signaling_NaN() : 0.5f; break;
            case 7: x = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); break;
            default: x = u(rng);
        }
    }
    return v;
}

// The same floats bit for bit, but for which NaN: where both operands of a step are NaNs, the one that
// comes out rests on the order the compiler gave the operands, which differs between builds.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return false;
    }
    return true;
}

}  // namespace

TEST(FreezeRows, DecodingAndReadingBetweenColumnsMatchTheWrittenLoops) {
    if (!freezeRows::available()) GTEST_SKIP() << "the processor has no AVX-512";
    std::mt19937 rng(1);
    std::vector<float> curve(256);
    for (int k = 0; k < 256; ++k) curve[static_cast<std::size_t>(k)] = static_cast<float>(k * k) / 65025.0f + 1e-3f;
    for (int width = 1; width <= longest; ++width) {
        std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * 4);
        for (auto& byte : line) byte = static_cast<std::uint8_t>(rng() % 5 == 0 ? (rng() % 2) * 255 : rng());
        const int first = static_cast<int>(rng() % static_cast<unsigned>(width));
        const int last = first + 1 + static_cast<int>(rng() % static_cast<unsigned>(width - first));
        std::vector<float> expected(line.size(), -7.0f), got = expected;
        freezeRows::plain::decodeRow(line.data(), curve.data(), first, last, expected.data());
        freezeRows::wide::decodeRow(line.data(), nullptr, curve.data(), first, last, got.data());
        EXPECT_TRUE(sameBits(got, expected)) << width << " pixels, columns " << first << " to " << last;

        // Columns anywhere in the row, in order or not, the same or neighbours, weights of every sort.
        const std::vector<float> decoded = floatsOf(rng, static_cast<std::size_t>(width) * 4, true);
        const int outputs = 1 + static_cast<int>(rng() % longest);
        std::vector<int> c0(static_cast<std::size_t>(outputs)), c1 = c0;
        for (int x = 0; x < outputs; ++x) {
            const auto i = static_cast<std::size_t>(x);
            c0[i] = rng() % 3 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(width)) : x * width / outputs;
            c1[i] = std::min(c0[i] + static_cast<int>(rng() % 2), width - 1);
        }
        std::vector<float> w0 = floatsOf(rng, c0.size(), false), w1 = floatsOf(rng, c0.size(), false);
        const int from = static_cast<int>(rng() % static_cast<unsigned>(outputs));
        const int to = outputs - static_cast<int>(rng() % 3 == 0);
        std::vector<float> mixed(static_cast<std::size_t>(outputs) * 4, -7.0f), wideMixed = mixed;
        freezeRows::plain::between(decoded.data(), c0.data(), c1.data(), w0.data(), w1.data(), mixed.data(), from, to);
        freezeRows::wide::between(decoded.data(), c0.data(), c1.data(), w0.data(), w1.data(), wideMixed.data(), from,
                                  to);
        EXPECT_TRUE(sameBits(wideMixed, mixed)) << outputs << " columns read between, " << from << " to " << to;
    }
}

// The still read between two rows (or from one, or none) over the backdrop widened from halves as they are
// read: random rows at every width and every span of columns, then every half there is. The rows hold NaNs
// outside the span (left from other rows): none may show. The still's samples are never NaN (8-bit pixels
// through finite weights): where both a still's alpha and the backdrop were, which of the two NaNs comes
// out rests on the order of the operands the compiler gave each fused step.
TEST(FreezeRows, StillOverHalvesMatchesSamplingWideningThenTheWrittenLoop) {
    if (!freezeRows::available()) GTEST_SKIP() << "the processor has no AVX-512";
#ifndef __OPTIMIZE__
    // The wide loop gives what the written loops give as the optimiser compiles them (fused where it
    // fuses them); compiled without optimisation, they fuse nothing.
    GTEST_SKIP() << "the written loops round otherwise without optimisation";
#endif
    std::mt19937 rng(2);
    const auto check = [](const freezeRows::StillRow& still, const std::vector<std::uint16_t>& halves, int width) {
        const auto n = static_cast<std::size_t>(width);
        std::vector<float> sampled(n * 4, 0.0f), widened(n * 4);
        freezeRows::plain::sample(still, sampled.data());
        std::array<std::vector<float>, 4> expected, got;
        for (auto& p : expected) p.assign(n, -7.0f);
        got = expected;
        freezeRows::plain::widenHalves(halves.data(), widened.data(), widened.size());
        freezeRows::plain::overBackdrop(sampled.data(), widened.data(), expected[0].data(), expected[1].data(),
                                        expected[2].data(), expected[3].data(), width);
        freezeRows::wide::stillOverBackdropHalves(still, halves.data(), nullptr, got[0].data(), got[1].data(),
                                                  got[2].data(), got[3].data(), width);
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(sameBits(got[c], expected[c]))
                << width << " pixels, still over " << still.from << " to " << still.to
                << (still.hi ? " of two rows" : "") << ", channel " << c;
    };
    for (int width = 1; width <= longest; ++width) {
        std::vector<std::uint16_t> halves(static_cast<std::size_t>(width) * 4);
        for (auto& h : halves) h = static_cast<std::uint16_t>(rng() % 4 == 0 ? rng() : 0x3c00 - rng() % 0x3c00);
        std::vector<float> lo = floatsOf(rng, halves.size(), false), hi = floatsOf(rng, halves.size(), false);
        const int from = static_cast<int>(rng() % static_cast<unsigned>(width));
        const int to = from + 1 + static_cast<int>(rng() % static_cast<unsigned>(width - from));
        for (std::size_t i = 0; i < lo.size(); ++i)
            if (i < 4 * static_cast<std::size_t>(from) || i >= 4 * static_cast<std::size_t>(to))
                lo[i] = hi[i] = std::numeric_limits<float>::quiet_NaN();
        const float v1 = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        check({lo.data(), hi.data(), 1.0f - v1, v1, from, to}, halves, width);
        check({lo.data(), nullptr, v1, 0.0f, from, to}, halves, width);
        check({}, halves, width);
    }
    std::vector<std::uint16_t> every(65536);
    for (std::size_t h = 0; h < every.size(); ++h) every[h] = static_cast<std::uint16_t>(h);
    const int width = static_cast<int>(every.size() / 4);
    std::vector<float> lo = floatsOf(rng, every.size(), false), hi = floatsOf(rng, every.size(), false);
    check({}, every, width);
    check({lo.data(), hi.data(), 0.25f, 0.75f, 3, width - 2}, every, width);
}
