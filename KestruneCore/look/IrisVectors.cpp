#include "KestruneCore/look/IrisVectors.h"

#include <immintrin.h>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::irisVectors {

namespace {

// Each step below is one of the row loop's (CpuTransition.cpp) as the compiler builds its 512-bit steps: the
// same fused multiply-adds where it fuses, the same plain steps elsewhere.
#define KESTRUNE_STEP __attribute__((target("avx512f"), always_inline)) inline

KESTRUNE_STEP __m512 splat(float v) {
    return _mm512_set1_ps(v);
}

// std::max(v, c) and std::min(v, c): v unless c is greater (smaller); a value that is not a number is kept.
KESTRUNE_STEP __m512 atLeast(__m512 v, float c) {
    return _mm512_max_ps(splat(c), v);
}
KESTRUNE_STEP __m512 atMost(__m512 v, float c) {
    return _mm512_min_ps(splat(c), v);
}

KESTRUNE_STEP __m512 floorOf(__m512 v) {
    return _mm512_mask_roundscale_ps(v, 0xffff, v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

KESTRUNE_STEP __m512 magnitude(__m512 v) {
    return _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32(0x7fffffff)));
}

KESTRUNE_STEP __m512 exp2Of(__m512 x) {
    x = atMost(atLeast(x, -126.0f), 126.0f);
    const __m512 whole = floorOf(_mm512_add_ps(x, splat(0.5f)));
    const __m512 f = _mm512_sub_ps(x, whole);
    __m512 p = _mm512_fmadd_ps(f, splat(0.0001540353f), splat(0.0013333558f));
    p = _mm512_fmadd_ps(p, f, splat(0.0096181291f));
    p = _mm512_fmadd_ps(p, f, splat(0.0555041087f));
    p = _mm512_fmadd_ps(p, f, splat(0.2402265070f));
    p = _mm512_fmadd_ps(p, f, splat(0.6931471806f));
    p = _mm512_fmadd_ps(p, f, splat(1.0f));
    const __m512i power =
        _mm512_slli_epi32(_mm512_add_epi32(_mm512_mask_cvttps_epi32(_mm512_setzero_si512(), 0xffff, whole),
                                           _mm512_set1_epi32(127)),
                          23);
    return _mm512_mul_ps(p, _mm512_castsi512_ps(power));
}

KESTRUNE_STEP __m512 log2Of(__m512 x) {
    const __m512i shifted = _mm512_sub_epi32(_mm512_castps_si512(x), _mm512_set1_epi32(0x3f3504f3));
    const __m512 exponent = _mm512_cvtepi32_ps(_mm512_srai_epi32(shifted, 23));
    const __m512 m = _mm512_castsi512_ps(_mm512_add_epi32(
        _mm512_and_si512(shifted, _mm512_set1_epi32(0x007fffff)), _mm512_set1_epi32(0x3f3504f3)));
    const __m512 s = _mm512_div_ps(_mm512_sub_ps(m, splat(1.0f)), _mm512_add_ps(m, splat(1.0f)));
    const __m512 s2 = _mm512_mul_ps(s, s);
    __m512 series = _mm512_fmadd_ps(s2, splat(0.320598898f), splat(0.412198583f));
    series = _mm512_fmadd_ps(s2, series, splat(0.577078016f));
    series = _mm512_fmadd_ps(s2, series, splat(0.961796694f));
    series = _mm512_fmadd_ps(s2, series, splat(2.885390082f));
    return _mm512_fmadd_ps(s, series, exponent);
}

// The engine's sRGB encoding in a half float, held at 0 below (encodedValue(), then std::max(·, 0)).
KESTRUNE_STEP __m512 encodedAtLeastZero(__m512 l) {
    const __m512 a = magnitude(l);
    const __m512 hi = _mm512_fmadd_ps(exp2Of(_mm512_mul_ps(log2Of(atLeast(a, 1e-30f)), splat(1.0f / 2.4f))),
                                      splat(1.055f), splat(-0.055f));
    const __mmask16 low = _mm512_cmp_ps_mask(a, splat(0.0031308f), _CMP_LE_OQ);
    const __m512 e = _mm512_mask_blend_ps(low, hi, _mm512_mul_ps(a, splat(12.92f)));
    const __mmask16 negative = _mm512_cmp_ps_mask(l, _mm512_setzero_ps(), _CMP_LT_OQ);
    const __m512i u = _mm512_mask_xor_epi32(_mm512_castps_si512(e), negative, _mm512_castps_si512(e),
                                            _mm512_set1_epi32(static_cast<int>(0x80000000u)));
    const __m512i rounded =
        _mm512_and_si512(_mm512_add_epi32(_mm512_add_epi32(u, _mm512_set1_epi32(0x0fff)),
                                          _mm512_and_si512(_mm512_srli_epi32(u, 13), _mm512_set1_epi32(1))),
                         _mm512_set1_epi32(~0x1fff));
    return atLeast(_mm512_castsi512_ps(rounded), 0.0f);
}

// The kernels' decoding (decodedValue()).
KESTRUNE_STEP __m512 decoded(__m512 c) {
    c = atLeast(c, 0.0f);
    const __m512 hi = exp2Of(_mm512_mul_ps(
        log2Of(_mm512_mul_ps(_mm512_add_ps(c, splat(0.055f)), splat(1.0f / 1.055f))), splat(2.4f)));
    const __mmask16 low = _mm512_cmp_ps_mask(c, splat(0.04045f), _CMP_LE_OQ);
    return _mm512_mask_blend_ps(low, hi, _mm512_mul_ps(c, splat(1.0f / 12.92f)));
}

// Whether 0 times the encoding of each of `l` is +0 without working the encoding out: a finite value
// encodes to a finite one, and only those just below 0 (whose encoding rounds to −0) or not numbers give
// another product.
KESTRUNE_STEP bool timesZeroIsZero(__m512 l) {
    const __mmask16 finite = _mm512_cmp_ps_mask(magnitude(l), splat(3.0e38f), _CMP_LE_OQ);
    const __mmask16 nearZero = _mm512_cmp_ps_mask(l, splat(-0x1p-100f), _CMP_GT_OQ) &
                               _mm512_cmp_ps_mask(l, _mm512_setzero_ps(), _CMP_LT_OQ);
    return (finite & ~nearZero) == 0xffff;
}

}  // namespace

bool available() {
    static const bool a = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    return a;
}

__attribute__((target("avx512f"))) int draw(float* r, float* g, float* b, const float* ar, const float* ag,
                                            const float* ab, int width, const Row& row) {
    const int whole = width & ~15;
    const float vy2 = row.vy * row.vy;
    const float e0 = row.radius + 0.003f, e1 = row.radius - 0.003f;
    const float span = e1 - e0, inverseSpan = 1.0f / span;
    const float bright[3] = {0.6f * row.bright[0], 0.6f * row.bright[1], 0.6f * row.bright[2]};
    float* const rows[3] = {r, g, b};
    const float* const outgoing[3] = {ar, ag, ab};
    for (int x = 0; x < whole; x += 16) {
        const __m512 vx = _mm512_loadu_ps(row.across + x);
        const __m512 dist = _mm512_sqrt_ps(_mm512_fmadd_ps(vx, vx, splat(vy2)));
        // smooth(e0, e1, dist) · on: the division only where the quotient may lie inside 0 … 1.
        const __m512 from = _mm512_sub_ps(dist, splat(e0));
        const __m512 guess = _mm512_mul_ps(from, splat(inverseSpan));
        const __mmask16 beyond = _mm512_cmp_ps_mask(guess, splat(1.01f), _CMP_GE_OQ);
        const __mmask16 below = _mm512_cmp_ps_mask(guess, splat(-0.01f), _CMP_LE_OQ);
        __m512 edge;
        if ((beyond | below) == 0xffff) {
            edge = _mm512_mask_blend_ps(beyond, _mm512_mul_ps(_mm512_setzero_ps(), splat(row.on)),
                                        splat(row.on));
        } else {
            const __m512 t = atMost(atLeast(_mm512_div_ps(from, splat(span)), 0.0f), 1.0f);
            const __m512 curve =
                _mm512_mul_ps(_mm512_mul_ps(t, t), _mm512_fnmadd_ps(splat(2.0f), t, splat(3.0f)));
            edge = _mm512_mul_ps(curve, splat(row.on));
        }
        const __m512 d = _mm512_sub_ps(dist, splat(row.radius));
        const __m512 ring0 = exp2Of(_mm512_mul_ps(splat(-36.06737602f), magnitude(d)));
        const __m512 ring1 =
            exp2Of(_mm512_mul_ps(splat(-28.85390082f), magnitude(_mm512_add_ps(d, splat(0.04f)))));
        const __m512 ring2 =
            exp2Of(_mm512_mul_ps(splat(-21.64042561f), magnitude(_mm512_add_ps(d, splat(0.08f)))));
        // The rings' sum in plain steps: the compiler picks the clamped ends of each 2^x after its product,
        // which leaves nothing to fuse.
        __m512 glow = _mm512_add_round_ps(ring0, _mm512_mul_ps(splat(0.5f), ring1), _MM_FROUND_CUR_DIRECTION);
        glow = _mm512_add_round_ps(glow, _mm512_mul_ps(splat(0.25f), ring2), _MM_FROUND_CUR_DIRECTION);
        glow = _mm512_mul_ps(glow, splat(row.strength));
        const __m512 keep = _mm512_sub_round_ps(splat(1.0f), edge, _MM_FROUND_CUR_DIRECTION);
        const bool hidden = _mm512_cmp_ps_mask(edge, _mm512_setzero_ps(), _CMP_EQ_OQ) == 0xffff;
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            const __m512 in = _mm512_loadu_ps(rows[k] + x);
            // Where the circle shows none of the incoming picture, its encoding counts only as 0 times it.
            const __m512 shown = hidden && timesZeroIsZero(in) ? _mm512_setzero_ps() : encodedAtLeastZero(in);
            const __m512 mixed = _mm512_fmadd_ps(atLeast(_mm512_loadu_ps(outgoing[k] + x), 0.0f), keep,
                                                 _mm512_mul_round_ps(shown, edge, _MM_FROUND_CUR_DIRECTION));
            _mm512_storeu_ps(rows[k] + x, decoded(_mm512_fmadd_ps(glow, splat(bright[k]), mixed)));
        }
    }
    return whole;
}

}  // namespace kestrune::irisVectors
