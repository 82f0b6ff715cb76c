/*
 * Runs the blur's row passes sixteen floats at a time: halving a row, smoothing it and enlarging
 * it again. The three loops are independent of each other and share no state. Each finishes its
 * last partial block with lane masks instead of a scalar loop, which relies on firstLanes giving a
 * full mask for counts of 16 or more and an empty one for counts of 0 or less.
 */
#include "KestruneCore/look/BlurRows.h"

#include <immintrin.h>

#include "KestruneCore/look/UnfusedSteps.h"

namespace kestrune::blurRows {

namespace {

#define KESTRUNE_WIDE __attribute__((target("avx512f")))
#define KESTRUNE_WIDE_INLINE __attribute__((target("avx512f"), always_inline)) inline

using unfusedSteps::add;
using unfusedSteps::firstLanes;
using unfusedSteps::mul;
using unfusedSteps::sub;

}  // namespace

bool available() { return unfusedSteps::available(); }

// Taps 0 and 1 of 16 texels are the even and odd values of the 32 from p[−1], taps 2 and 3 those of the
// 32 from p[1]; `lo` and `hi` the values of each 32 that are read.
KESTRUNE_WIDE_INLINE __m512 halveBlock(const float* p, __mmask16 lo, __mmask16 hi) {
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    const __m512 outer = _mm512_set1_ps(0.125f), inner = _mm512_set1_ps(0.375f);
    const __m512 v0 = _mm512_maskz_loadu_ps(lo, p - 1), v1 = _mm512_maskz_loadu_ps(hi, p + 15);
    const __m512 u0 = _mm512_maskz_loadu_ps(lo, p + 1), u1 = _mm512_maskz_loadu_ps(hi, p + 17);
    // Starting from zero matters for the sign of zero: a first product of −0 becomes +0, as in the
    // loop this must match bit for bit.
    __m512 sum = add(_mm512_setzero_ps(), mul(outer, _mm512_permutex2var_ps(v0, evens, v1)));
    sum = add(sum, mul(inner, _mm512_permutex2var_ps(v0, odds, v1)));
    sum = add(sum, mul(inner, _mm512_permutex2var_ps(u0, evens, u1)));
    return add(sum, mul(outer, _mm512_permutex2var_ps(u0, odds, u1)));
}

KESTRUNE_WIDE void halve(const float* in, float* out, int count) {
    int t = 0;
    for (; t + 16 <= count; t += 16) _mm512_storeu_ps(out + t, halveBlock(in + 2 * t, 0xffff, 0xffff));
    // With 5 texels left, lo covers 10 values and hi none, as 2·5 − 16 is negative. The furthest
    // value read is then in[2·count], the last tap of the last texel.
    if (const int left = count - t; left > 0)
        _mm512_mask_storeu_ps(out + t, firstLanes(left),
                              halveBlock(in + 2 * t, firstLanes(2 * left), firstLanes(2 * left - 16)));
}

KESTRUNE_WIDE void blurAcross(const float* in, const float* weights, int radius, float* out, int from, int to) {
    // The two rows must not overlap: a block reads up to radius values back, which the block
    // before it would already have overwritten.
    for (int i = from; i < to; i += 16) {
        const __mmask16 m = firstLanes(to - i);
        __m512 sum = mul(_mm512_set1_ps(weights[0]), _mm512_maskz_loadu_ps(m, in + i));
        for (int d = 1; d <= radius; ++d)
            sum = add(sum, mul(_mm512_set1_ps(weights[d]),
                               add(_mm512_maskz_loadu_ps(m, in + i - d), _mm512_maskz_loadu_ps(m, in + i + d))));
        _mm512_mask_storeu_ps(out + i, m, sum);
    }
}

KESTRUNE_WIDE void enlarge(const float* texels, const int* base, const int* low, const int* high, const float* weight,
                           float* out, int n) {
    for (int x = 0, block = 0; x < n; x += 16, ++block) {
        const __mmask16 m = firstLanes(n - x);
        const __m512 window = _mm512_loadu_ps(texels + base[block]);
        // Both sources are the same window, so offsets 0 to 15 simply index it. Lanes past n get
        // index 0 and are masked out of the store.
        const __m512 a = _mm512_permutex2var_ps(window, _mm512_maskz_loadu_epi32(m, low + x), window);
        const __m512 b = _mm512_permutex2var_ps(window, _mm512_maskz_loadu_epi32(m, high + x), window);
        const __m512 w = _mm512_maskz_loadu_ps(m, weight + x);
        // With 13 pixels left, lanes 0 to 7 are replaced by the unfused result below and lanes 8
        // to 12 keep this fused one; with 5 left, all of them stay fused.
        __m512 v = _mm512_fmadd_ps(sub(b, a), w, a);
        // The vectorised loop's 8 values after its blocks of 16 are worked out without the fused step.
        if (m != 0xffff && n - x >= 8) v = _mm512_mask_mov_ps(v, 0xff, add(mul(sub(b, a), w), a));
        _mm512_mask_storeu_ps(out + x, m, v);
    }
}

}  // namespace kestrune::blurRows
