#include "KestruneCore/look/EffectRows.h"

#include <immintrin.h>

#include "KestruneCore/look/UnfusedSteps.h"

namespace kestrune::effectRows {

namespace {

#define KESTRUNE_WIDE __attribute__((target("avx512f")))
#define KESTRUNE_WIDE_INLINE __attribute__((target("avx512f"), always_inline)) inline

using unfusedSteps::add;
using unfusedSteps::firstLanes;
using unfusedSteps::mul;
using unfusedSteps::sub;

// std::min(std::max(v, 0), 1): max and min return their second operand when either is not a number, as
// the comparisons do.
KESTRUNE_WIDE_INLINE __m512 unit(__m512 v) {
    return _mm512_maskz_min_ps(0xffff, _mm512_set1_ps(1.0f), _mm512_maskz_max_ps(0xffff, _mm512_setzero_ps(), v));
}

}  // namespace

bool available() { return unfusedSteps::available(); }

KESTRUNE_WIDE void split(const float* red, const float* blue, long long left, long long right, float redWeight,
                         float blueWeight, float* r, float* g, float* b, int from, int to) {
    const __m512 wl = _mm512_set1_ps(redWeight), wr = _mm512_set1_ps(blueWeight);
    for (int x = from; x < to; x += 16) {
        const __mmask16 m = firstLanes(to - x);
        const __m512 a0 = _mm512_maskz_loadu_ps(m, red + (x + left)), a1 = _mm512_maskz_loadu_ps(m, red + (x + left + 1));
        const __m512 b0 = _mm512_maskz_loadu_ps(m, blue + (x + right)),
                     b1 = _mm512_maskz_loadu_ps(m, blue + (x + right + 1));
        _mm512_mask_storeu_ps(r + x, m, unit(add(a0, mul(sub(a1, a0), wl))));
        _mm512_mask_storeu_ps(g + x, m, unit(_mm512_maskz_loadu_ps(m, g + x)));
        _mm512_mask_storeu_ps(b + x, m, unit(add(b0, mul(sub(b1, b0), wr))));
    }
}

namespace {

// 16 pixels of the leak from column x on; `fused` as in the vectorised loop's blocks of 16 and its last
// values, not as in its 8 after them.
template <bool fused>
KESTRUNE_WIDE_INLINE void leakBlock(int x, __mmask16 m, __m512 centreX, __m512 dy2, __m512 r0, __m512 r1, __m512 inverse,
                                    bool spread, const __m512* colour, float* r, float* g, float* b) {
    const __m512 one = _mm512_set1_ps(1.0f), zero = _mm512_setzero_ps();
    const __m512 columns = _mm512_maskz_cvtepi32_ps(
        0xffff, _mm512_add_epi32(_mm512_set1_epi32(x), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
    const __m512 dx = sub(add(columns, _mm512_set1_ps(0.5f)), centreX);
    // The square root instruction rather than vectorRoots::sqrt: the loop is bound by its other arithmetic,
    // which the instruction runs beside while the estimate's steps would take the same units (a fifth slower).
    const __m512 d = _mm512_maskz_sqrt_ps(0xffff, fused ? _mm512_fmadd_ps(dx, dx, dy2) : add(mul(dx, dx), dy2));
    const __m512 t = spread ? unit(mul(sub(d, r0), inverse))
                            : _mm512_mask_blend_ps(_mm512_cmp_ps_mask(d, r1, _CMP_GE_OQ), zero, one);
    const __m512 k = sub(one, t);
    float* rows[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        const __m512 s = _mm512_maskz_loadu_ps(m, rows[c] + x);
        const __m512 glow = mul(colour[c], k);
        const __m512 sum = add(s, glow);
        _mm512_mask_storeu_ps(rows[c] + x, m, fused ? _mm512_fnmadd_ps(s, glow, sum) : sub(sum, mul(s, glow)));
    }
}

}  // namespace

KESTRUNE_WIDE void leak(float centreX, float dy2, float r0, float r1, float inverse, bool spread, const float* colour,
                        float* r, float* g, float* b, int width) {
    const __m512 cx = _mm512_set1_ps(centreX), dy = _mm512_set1_ps(dy2), low = _mm512_set1_ps(r0),
                 high = _mm512_set1_ps(r1), inv = _mm512_set1_ps(inverse);
    const __m512 c[3] = {_mm512_set1_ps(colour[0]), _mm512_set1_ps(colour[1]), _mm512_set1_ps(colour[2])};
    int x = 0;
    for (; x + 16 <= width; x += 16) leakBlock<true>(x, 0xffff, cx, dy, low, high, inv, spread, c, r, g, b);
    if (width - x >= 8) {
        leakBlock<false>(x, 0xff, cx, dy, low, high, inv, spread, c, r, g, b);
        x += 8;
    }
    if (x < width) leakBlock<true>(x, firstLanes(width - x), cx, dy, low, high, inv, spread, c, r, g, b);
}

}  // namespace kestrune::effectRows
