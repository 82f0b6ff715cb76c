#pragma once

// The engine's 8-bit BT.709 output of the processor's grade (see CpuGrade::output) and the quick codes that
// its rows take 16 values at a time. For CpuGrade.cpp and GradeOutput.cpp alone: it holds 512-bit code.

#include <immintrin.h>

#include <cstdint>

#include "KestruneCore/look/VectorRoots.h"

namespace kestrune::gradeOutput {

// Pixels as whole words: byte 0 red, 1 green, 2 blue, 3 alpha on this (little-endian) processor.
using Word = std::uint32_t __attribute__((may_alias));

// The engine's 8-bit BT.709 output of `width` values: clamped, encoded, rounded to codes; the alpha byte kept.
// Value by value, whatever the processor.
void byCurve(const float* r, const float* g, const float* b, Word* pixels, int width);

// The same, 16 values at a time where the processor has 512-bit registers, else 8 at a time where it has
// 256-bit ones with fused multiply-adds (AVX2), else value by value.
void output(const float* r, const float* g, const float* b, Word* pixels, int width);

// The same 8 values at a time with 256-bit registers: false (and nothing written) where the processor has
// none. For the checks that it gives byCurve's bytes.
bool byEightWhereQuicker(const float* r, const float* g, const float* b, Word* pixels, int width);
// The codes of 8 values (not shifted) that the 8-at-a-time output takes without the curve, into `codes`, and
// the bits of those that are sure (the others take the curve); -1 where the processor lacks 256-bit registers.
int quickEightCodes(const float* values, std::uint32_t* codes);

// The quick codes are kept with 14 bits of their fraction: a code c is held as c << codeShift.
constexpr int codeShift = 14;

// The codes of 16 values (see byCurve) where `sure` is set, shifted up by codeShift (the bits below and
// above are not cleared). Their fourth roots are taken from the reciprocal square root estimate of the
// estimate of 1 / √l and a step of Newton's, and the curve's polynomial is scaled to codes and offset by
// 768, so that its value before rounding lands in floats of 768 … 1024 whose last 14 bits are its fraction:
// that value is within 1.1e-4 of the curve's for every float in 0 … 1 (the 2^-14 steps included), so that
// where it lies farther than four steps (2.4e-4) from a whole code its code is the curve's (checked over
// every float). A value that is not a number is never sure.
__attribute__((target("avx512f"), always_inline)) inline __m512i quickCodes(__m512 v, __mmask16& sure) {
    const __m512 l = _mm512_min_ps(_mm512_set1_ps(1.0f), _mm512_max_ps(_mm512_setzero_ps(), v));
    const __mmask16 low = _mm512_cmp_ps_mask(l, _mm512_set1_ps(0.018053968510807f), _CMP_LT_OQ);
    const __m512 a = _mm512_rsqrt14_ps(l);
    const __m512 u0 = _mm512_rsqrt14_ps(a);
    const __m512 u2 = _mm512_mul_ps(u0, u0);
    const __m512 residue = _mm512_fmsub_ps(u2, u2, l);
    const __m512 inverseCube = _mm512_mul_ps(_mm512_mul_ps(a, a), u0);
    const __m512 u = _mm512_fnmadd_ps(_mm512_mul_ps(residue, inverseCube), _mm512_set1_ps(0.25f), u0);
    const __m512 k0 = _mm512_set1_ps(-0.08744792969f * 255.0f), k1 = _mm512_set1_ps(1.037944407f * 255.0f);
    const __m512 k2 = _mm512_set1_ps(0.1632622197f * 255.0f), k3 = _mm512_set1_ps(-0.1137586968f * 255.0f + 768.0f);
    const __m512 hi = _mm512_fmadd_ps(_mm512_fmadd_ps(_mm512_fmadd_ps(k0, u, k1), u, k2), u, k3);
    const __m512 x = _mm512_mask_blend_ps(
        low, hi, _mm512_fmadd_ps(l, _mm512_set1_ps(4.5f * 255.0f), _mm512_set1_ps(768.0f)));
    // The steps above the code's lower edge (768's bits taken off, the curve's half added) and four more: the
    // code is steps >> 14 where the value lies four steps or more from either edge, that is where the last 14
    // bits are 8 or more.
    const __m512i steps = _mm512_add_epi32(_mm512_castps_si512(x), _mm512_set1_epi32(-0x44400000 + 8192 + 4));
    sure = _mm512_mask_test_epi32_mask(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), steps, _mm512_set1_epi32(0x3ff8));
    return steps;
}

// The pixels of codes shifted up by codeShift in `r`, `g` and `b`, with the fourth bytes of `pixels`.
__attribute__((target("avx512f"), always_inline)) inline __m512i packed(__m512i pixels, __m512i r, __m512i g,
                                                                        __m512i b) {
    constexpr int select = 0xe4;  // the third operand's bits pick the first operand's, else the second's
    const __m512i rg = _mm512_ternarylogic_epi32(_mm512_srli_epi32(r, codeShift), _mm512_srli_epi32(g, codeShift - 8),
                                                 _mm512_set1_epi32(0xff), select);
    const __m512i rgb =
        _mm512_ternarylogic_epi32(rg, _mm512_slli_epi32(b, 16 - codeShift), _mm512_set1_epi32(0xffff), select);
    return _mm512_ternarylogic_epi32(rgb, pixels, _mm512_set1_epi32(0xffffff), select);
}

// The codes of 16 values evaluated as byCurve does (shifted up by codeShift), clearing `kept` when one is not
// a number.
__attribute__((target("avx512f"), always_inline)) inline __m512i curveCodes(__m512 v, __mmask16& kept) {
    kept &= _mm512_cmp_ps_mask(v, v, _CMP_ORD_Q);
    const __m512 l = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
    const __m512 k0 = _mm512_set1_ps(-0.08744792969f), k1 = _mm512_set1_ps(1.037944407f);
    const __m512 k2 = _mm512_set1_ps(0.1632622197f), k3 = _mm512_set1_ps(-0.1137586968f);
    const __m512 scale = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
    const __mmask16 low = _mm512_cmp_ps_mask(l, _mm512_set1_ps(0.018053968510807f), _CMP_LT_OQ);
    const __m512 u = vectorRoots::sqrt(vectorRoots::sqrt(l));
    const __m512 hi = _mm512_fmadd_ps(_mm512_fmadd_ps(_mm512_fmadd_ps(k0, u, k1), u, k2), u, k3);
    const __m512 curve = _mm512_fmadd_ps(_mm512_mask_blend_ps(low, hi, _mm512_mul_ps(l, _mm512_set1_ps(4.5f))),
                                         scale, half);
    return _mm512_slli_epi32(_mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(curve, _mm512_setzero_ps()), scale)),
                             codeShift);
}

// The codes of 16 values (shifted up by codeShift), clearing `kept` when one is not a number.
__attribute__((target("avx512f"), always_inline)) inline __m512i codesOf(__m512 v, __mmask16& kept) {
    __mmask16 sure;
    const __m512i codes = quickCodes(v, sure);
    return sure == 0xffff ? codes : curveCodes(v, kept);
}

}  // namespace kestrune::gradeOutput
