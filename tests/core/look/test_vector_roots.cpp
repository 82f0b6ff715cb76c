#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "KestruneCore/look/VectorRoots.h"

namespace {

// Values whose root differs from the instruction's, over `count` floats from the bit pattern `first` on,
// every `step`-th one. Optimised in every build: the sweeps cover millions of values.
__attribute__((target("avx512f"), optimize("O2"))) std::uint64_t differing(std::uint32_t first, std::uint64_t count,
                                                                         std::uint32_t step) {
    std::uint64_t differ = 0;
    const __m512i lanes = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(static_cast<int>(step)));
    for (std::uint64_t k = 0; k < count; k += 16) {
        const auto base = static_cast<std::uint32_t>(first + k * step);
        const __m512 a = _mm512_castsi512_ps(_mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(base)), lanes));
        const __m512i expected = _mm512_castps_si512(_mm512_sqrt_ps(a));
        const __m512i got = _mm512_castps_si512(kestrune::vectorRoots::sqrt(a));
        differ += static_cast<std::uint64_t>(__builtin_popcount(_mm512_cmpneq_epi32_mask(expected, got)));
    }
    return differ;
}

// The instruction's roots of 16 values and the estimate's.
__attribute__((target("avx512f"))) void roots(const float* values, float* expected, float* got) {
    _mm512_storeu_ps(expected, _mm512_sqrt_ps(_mm512_loadu_ps(values)));
    _mm512_storeu_ps(got, kestrune::vectorRoots::sqrt(_mm512_loadu_ps(values)));
}

std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace

// The root depends on the mantissa and on whether the exponent is even: every float of [0.25, 1) covers
// both, and sweeps of the whole range, of its ends and of the special values check the rest.
TEST(VectorRoots, GivesTheInstructionsRootForEveryKindOfValue) {
    if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "no 512-bit registers on this processor";
    EXPECT_EQ(differing(bitsOf(0.25f), std::uint64_t{1} << 24, 1), 0u) << "[0.25, 1)";
    EXPECT_EQ(differing(0, 0x7f800000u / 97, 97), 0u) << "every 97th float from 0 to the largest";
    const std::uint32_t small = 0x0d800000u;  // the smallest value taken by the estimate
    EXPECT_EQ(differing(small - (1u << 20), 1u << 21, 1), 0u) << "around 2^-100";
    EXPECT_EQ(differing(0x7f7fffffu - (1u << 20) + 1, 1u << 20, 1), 0u) << "the largest floats";
    EXPECT_EQ(differing(0, 1u << 20, 1), 0u) << "zero and the smallest subnormals";

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    alignas(64) float special[16] = {0.0f, -0.0f, inf, -inf, nan, -1.0f, -1e-40f, 1e-45f,
                                     1.0f, 4.0f,  2.0f, 0.5f, 3.4e38f, 1e-30f, 7.0f, 1e30f};
    alignas(64) float expected[16], got[16];
    roots(special, expected, got);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bitsOf(expected[i]), bitsOf(got[i])) << special[i];
}
