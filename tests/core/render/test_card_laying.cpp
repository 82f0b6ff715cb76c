// A card's picture laid over the main picture: the faster path taken on some processors gives the same
// floats as the vectorised loop.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "KestruneCore/render/CardLaying.h"

namespace kestrune {
namespace {

TEST(CardLaying, EveryRowComesOutAsTheVectorisedLoopGivesIt) {
    // Runs of pictures covering wholly, partly and not at all; what lies under them is zero, plain or, in
    // rows that are not plain, now and then -0, infinite or not a number (which must then be read even
    // under a picture that covers wholly).
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float opacity : {1.0f, 0.6f, 0.0f}) {
        for (int count : {0, 1, 9, 15, 16, 17, 31, 32, 33, 64, 100, 130, 1042}) {
            for (int kind = 0; kind < 3; ++kind) {
                const auto n = static_cast<std::size_t>(count);
                std::vector<float> pr(n), pg(n), pb(n), pa(n), under(4 * n), r(n), g(n), b(n);
                float coverage = 1;
                for (std::size_t x = 0; x < n; ++x) {
                    if (rng() % 24 == 0) coverage = rng() % 3 == 0 ? unit(rng) : static_cast<float>(rng() % 2);
                    pa[x] = coverage;
                    pr[x] = unit(rng) * pa[x], pg[x] = unit(rng) * pa[x], pb[x] = unit(rng) * pa[x];
                    r[x] = unit(rng), g[x] = unit(rng), b[x] = rng() % 9 == 0 ? -0.0f : unit(rng);
                    for (int c = 0; c < 4; ++c) {
                        float& u = under[4 * x + static_cast<std::size_t>(c)];
                        u = kind == 0 ? 0.0f : rng() % 3 == 0 ? 0.0f : unit(rng) * 2;
                        if (kind == 2 && rng() % 40 == 0) {
                            const float odd[] = {-0.0f, std::numeric_limits<float>::infinity(),
                                                 std::numeric_limits<float>::quiet_NaN(), -1.0f};
                            u = odd[rng() % 4];
                        }
                    }
                }
                const bool plain = CardFrame::plain(under.data(), under.size());
                std::vector<float> fr = r, fg = g, fb = b, lr = r, lg = g, lb = b;
                CardFrame::layRow(pr.data(), pg.data(), pb.data(), pa.data(), under.data(), opacity, fr.data(),
                                  fg.data(), fb.data(), count, plain);
                CardFrame::layRowByLoop(pr.data(), pg.data(), pb.data(), pa.data(), under.data(), opacity,
                                        lr.data(), lg.data(), lb.data(), count);
                int differing = 0;
                for (std::size_t x = 0; x < n; ++x)
                    for (auto [f, l] : {std::pair{fr[x], lr[x]}, {fg[x], lg[x]}, {fb[x], lb[x]}})
                        if (std::bit_cast<std::uint32_t>(f) != std::bit_cast<std::uint32_t>(l)) ++differing;
                EXPECT_EQ(differing, 0) << count << " pixels, opacity " << opacity << ", kind " << kind
                                        << (plain ? ", plain" : "");
            }
        }
    }
}

TEST(CardLaying, PlainValuesAreFiniteAndAtOrAboveZero) {
    const struct {
        float value;
        bool plain;
    } cases[] = {{0.0f, true}, {1.5f, true}, {std::numeric_limits<float>::max(), true},
                 {std::numeric_limits<float>::denorm_min(), true}, {-0.0f, false}, {-1.0f, false},
                 {std::numeric_limits<float>::infinity(), false}, {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const auto& c : cases) {
        const float values[3] = {0.25f, c.value, 1.0f};
        EXPECT_EQ(CardFrame::plain(values, 3), c.plain) << c.value;
    }
}

}  // namespace
}  // namespace kestrune
