#pragma once

// Square roots of 16 floats at a time, bit for bit what the processor's square root instruction gives, from
// the reciprocal square root estimate and three fused steps: on processors whose 512-bit square root is slow
// (a dozen cycles for each), a third of its time.

#include <immintrin.h>

namespace kestrune::vectorRoots {

// The correctly rounded square roots of `a`, for every value. The estimate and its steps are exact for
// values from 2^-100 to the largest float (checked over every float); zeros, the smallest values, infinities,
// negative values and values that are not numbers take the instruction.
__attribute__((target("avx512f"), always_inline)) inline __m512 sqrt(__m512 a) {
    const __m512i bits = _mm512_castps_si512(a);
    constexpr int lowest = 0x0d800000;  // 2^-100
    constexpr int highest = 0x7f7fffff;  // the largest finite float
    const __mmask16 ordinary = _mm512_cmple_epu32_mask(_mm512_sub_epi32(bits, _mm512_set1_epi32(lowest)),
                                                       _mm512_set1_epi32(highest - lowest));
    if (ordinary != 0xffff) return _mm512_sqrt_ps(a);
    const __m512 y = _mm512_rsqrt14_ps(a);
    const __m512 s0 = _mm512_mul_ps(a, y), h0 = _mm512_mul_ps(y, _mm512_set1_ps(0.5f));
    const __m512 e = _mm512_fnmadd_ps(s0, h0, _mm512_set1_ps(0.5f));
    const __m512 s1 = _mm512_fmadd_ps(s0, e, s0), h1 = _mm512_fmadd_ps(h0, e, h0);
    return _mm512_fmadd_ps(_mm512_fnmadd_ps(s1, s1, a), h1, s1);
}

}  // namespace kestrune::vectorRoots
