// A card's grade on its sampled picture: the faster paths the grade takes on some processors give the same
// floats as the vectorised loops.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "KestruneCore/render/CardFrameGrade.h"

namespace kestrune {
namespace {

using CardFrame::PictureGrade;

struct Planes {
    std::vector<float> r, g, b, a;
};

// Premultiplied pixels as the grade meets them: clear (alone and in runs), opaque and partly covered ones,
// alphas down to tiny ones, values past their alpha; and one in `rare` of an odd kind, alone in its run of pixels as often as
// not: an alpha with every bit of its mantissa set, at either edge of the range the inverse is worked out
// by estimates over, smaller still, past 1 or below zero, a value that is not a number or is infinite.
Planes pixels(int count, unsigned seed, int rare) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto bitsAbout = [&](std::uint32_t bits) { return std::bit_cast<float>(static_cast<std::uint32_t>(bits - 1 + rng() % 3)); };
    Planes p;
    for (int x = 0; x < count; ++x) {
        float alpha;
        switch (rng() % 8) {
            case 0: alpha = 0; break;
            case 1: case 2: alpha = 1; break;
            case 3: alpha = std::ldexp(unit(rng), -static_cast<int>(rng() % 100)); break;
            case 4: alpha = 1 - unit(rng) * 0x1p-20f; break;
            default: alpha = unit(rng); break;
        }
        const bool odd = rng() % rare == 0;
        const unsigned kind = rng() % 6;
        if (odd && kind == 0) alpha = std::bit_cast<float>(static_cast<std::uint32_t>(0x30000000u + rng() % 0x0f000000u) | 0x007fffffu);
        if (odd && kind == 1) alpha = bitsAbout(0x01000000u);  // 2^-125
        if (odd && kind == 2) alpha = bitsAbout(0x7e000000u);  // 2^125
        if (odd && kind == 3) alpha = rng() % 2 ? -unit(rng) : std::ldexp(unit(rng), -130 - static_cast<int>(rng() % 20));
        p.a.push_back(alpha);
        for (auto* plane : {&p.r, &p.g, &p.b}) {
            float v = unit(rng) * alpha;
            if (rng() % 10 == 0) v *= 4000.0f * unit(rng);
            if (rng() % 20 == 0) v = 0;
            if (rng() % 30 == 0) v = -v;
            plane->push_back(v);
        }
        if (odd && kind == 4) p.r.back() = std::numeric_limits<float>::quiet_NaN();
        if (odd && kind == 5) p.g.back() = std::numeric_limits<float>::infinity();
        // Now and then a run of clear pixels, as around a card's picture.
        if (rng() % 40 == 0)
            for (int run = static_cast<int>(rng() % 90); run > 0 && x + 1 < count; --run, ++x)
                for (auto* plane : {&p.r, &p.g, &p.b, &p.a}) plane->push_back(0.0f);
    }
    return p;
}

TEST(CardFrameGrade, EveryRowComesOutAsTheVectorisedLoopsGiveIt) {
    struct Knobs {
        float exposure, saturation, contrast;
        bool balanced;
    };
    const Knobs cases[] = {
        {1, 1, 1, false},       {1, 0, 1, false},    {2.5f, 1.3f, 0.8f, false}, {0.5f, 0, 2, true},
        {16, -1, 3, false},     {0.01f, 2, 0.5f, false}, {300, 0.7f, 1.1f, true}, {1, 1.5f, -1.2f, false},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        PictureGrade grade;
        grade.colour = PictureGrade::Colour::encoded;
        grade.exposure = cases[k].exposure, grade.saturation = cases[k].saturation, grade.contrast = cases[k].contrast;
        grade.balanced = cases[k].balanced;
        if (grade.balanced) {
            const float m[9] = {1.1f, 0.02f, -0.01f, 0.03f, 0.97f, 0.01f, -0.02f, 0.04f, 0.9f};
            std::copy(std::begin(m), std::end(m), grade.balance);
        }
        for (int count : {0, 1, 7, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 127, 130, 641, 1283, 20000}) {
            for (int rare : {1000000, 50, 5}) {
                const Planes in = pixels(count, static_cast<unsigned>(1000 * k + count + rare), rare);
                Planes fast = in, loop = in;
                grade.apply(fast.r.data(), fast.g.data(), fast.b.data(), fast.a.data(), count);
                grade.applyByLoop(loop.r.data(), loop.g.data(), loop.b.data(), loop.a.data(), count);
                int differing = 0;
                for (int x = 0; x < count; ++x)
                    for (auto [f, l] : {std::pair{fast.r[x], loop.r[x]}, {fast.g[x], loop.g[x]}, {fast.b[x], loop.b[x]}})
                        if (std::bit_cast<std::uint32_t>(f) != std::bit_cast<std::uint32_t>(l)) {
                            if (differing++ < 3)
                                ADD_FAILURE() << "case " << k << ", " << count << " pixels, pixel " << x << " (alpha "
                                              << in.a[x] << "): " << f << " instead of " << l;
                        }
                EXPECT_EQ(differing, 0) << "case " << k << ", " << count << " pixels, one in " << rare << " odd";
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
