#include "KestruneCore/look/GradeOutput.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::gradeOutput {

namespace {

// The engine's 8-bit BT.709 output: clamped, encoded, rounded to codes; the alpha byte kept. A loop without
// branches, so that it is vectorised.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void outputByCurve(
    const float* __restrict r, const float* __restrict g, const float* __restrict b, Word* __restrict pixels,
    int width) {
    const auto code = [](float c) {
        // A value that is not a number gives code 0 (as 0 does): taken through the curve it would give a
        // word whose top bits spill into the alpha byte where the loop is vectorised.
        const float l = std::min(std::max(0.0f, c), 1.0f);
        const float u = std::sqrt(std::sqrt(l));
        const float hi = (((-0.08744792969f * u + 1.037944407f) * u + 0.1632622197f) * u + -0.1137586968f);
        const float v = (l < 0.018053968510807f ? l * 4.5f : hi) * 255.0f + 0.5f;
        return static_cast<std::uint32_t>(std::min(std::max(v, 0.0f), 255.0f));
    };
    for (int x = 0; x < width; ++x)
        pixels[x] = (pixels[x] & 0xff000000u) | code(r[x]) | code(g[x]) << 8 | code(b[x]) << 16;
}

// 16 pixels at a time, mostly without square roots; a block with a value that is not a number takes the
// curve's loop.
__attribute__((target("avx512f"))) void outputByRoots(const float* r, const float* g, const float* b, Word* pixels,
                                                      int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __mmask16 kept = 0xffff;
        const __m512i cr = codesOf(_mm512_loadu_ps(r + x), kept), cg = codesOf(_mm512_loadu_ps(g + x), kept),
                           cb = codesOf(_mm512_loadu_ps(b + x), kept);
        if (kept != 0xffff) {
            outputByCurve(r + x, g + x, b + x, pixels + x, 16);
            continue;
        }
        _mm512_storeu_si512(pixels + x, packed(_mm512_loadu_si512(pixels + x), cr, cg, cb));
    }
    if (x < width) outputByCurve(r + x, g + x, b + x, pixels + x, width - x);
}

// The codes of 8 values shifted up by codeShift, as quickCodes works them out, from the processor's
// 256-bit reciprocal square root estimate (less precise than the 512-bit one: 1.5 × 2^-12 at most, which
// after the Newton step moves the value by under 3e-4): where `sure` has a value's bit, the value lies at
// least 16 steps (9.8e-4) from either edge of its code, which is then the curve's (checked over every float
// from 0 to 1 on an AMD EPYC, where one step of margin would already do). A value that is not a number is
// never sure.
__attribute__((target("avx2,fma"), always_inline)) inline __m256i quickCodes8(__m256 v, int& sure) {
    const __m256 l = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
    const __m256 low = _mm256_cmp_ps(l, _mm256_set1_ps(0.018053968510807f), _CMP_LT_OQ);
    const __m256 a = _mm256_rsqrt_ps(l);
    const __m256 u0 = _mm256_rsqrt_ps(a);
    const __m256 u2 = _mm256_mul_ps(u0, u0);
    const __m256 residue = _mm256_fmsub_ps(u2, u2, l);
    const __m256 inverseCube = _mm256_mul_ps(_mm256_mul_ps(a, a), u0);
    const __m256 u = _mm256_fnmadd_ps(_mm256_mul_ps(residue, inverseCube), _mm256_set1_ps(0.25f), u0);
    const __m256 k0 = _mm256_set1_ps(-0.08744792969f * 255.0f), k1 = _mm256_set1_ps(1.037944407f * 255.0f);
    const __m256 k2 = _mm256_set1_ps(0.1632622197f * 255.0f), k3 = _mm256_set1_ps(-0.1137586968f * 255.0f + 768.0f);
    const __m256 hi = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_fmadd_ps(k0, u, k1), u, k2), u, k3);
    const __m256 x =
        _mm256_blendv_ps(hi, _mm256_fmadd_ps(l, _mm256_set1_ps(4.5f * 255.0f), _mm256_set1_ps(768.0f)), low);
    // The steps above the code's lower edge (768's bits taken off, the curve's half added) and 16 more: the
    // code is steps >> 14 where the value lies 16 steps or more from either edge, that is where the last 14
    // bits are 32 or more.
    constexpr int margin = 16;
    const __m256i steps =
        _mm256_add_epi32(_mm256_castps_si256(x), _mm256_set1_epi32(-0x44400000 + 8192 + margin));
    const __m256i edge = _mm256_cmpeq_epi32(_mm256_and_si256(steps, _mm256_set1_epi32(0x3fff & ~(2 * margin - 1))),
                                            _mm256_setzero_si256());
    const __m256 ordered = _mm256_cmp_ps(x, x, _CMP_ORD_Q);
    sure = _mm256_movemask_ps(_mm256_andnot_ps(_mm256_castsi256_ps(edge), ordered));
    return steps;
}

// 8 pixels at a time with the 256-bit estimate; a group with a value that is not sure takes the curve's loop.
__attribute__((target("avx2,fma"))) void outputByEstimates(const float* r, const float* g, const float* b,
                                                           Word* pixels, int width) {
    const __m256i byte = _mm256_set1_epi32(0xff);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        int sureR, sureG, sureB;
        const __m256i cr = quickCodes8(_mm256_loadu_ps(r + x), sureR);
        const __m256i cg = quickCodes8(_mm256_loadu_ps(g + x), sureG);
        const __m256i cb = quickCodes8(_mm256_loadu_ps(b + x), sureB);
        if ((sureR & sureG & sureB) != 0xff) {
            outputByCurve(r + x, g + x, b + x, pixels + x, 8);
            continue;
        }
        const __m256i kept = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x)),
                                              _mm256_set1_epi32(static_cast<int>(0xff000000u)));
        const __m256i red = _mm256_and_si256(_mm256_srli_epi32(cr, codeShift), byte);
        const __m256i green = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(cg, codeShift), byte), 8);
        const __m256i blue = _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(cb, codeShift), byte), 16);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + x),
                            _mm256_or_si256(_mm256_or_si256(kept, red), _mm256_or_si256(green, blue)));
    }
    if (x < width) outputByCurve(r + x, g + x, b + x, pixels + x, width - x);
}

bool permutes() {
    static const bool p = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    return p;
}

// The codes of 8 values by quickCodes8 into `codes` (shifted down again); which of them are sure.
__attribute__((target("avx2,fma"))) int quickCodesOf8(const float* values, std::uint32_t* codes) {
    int sure = 0;
    const __m256i steps = quickCodes8(_mm256_loadu_ps(values), sure);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes),
                        _mm256_and_si256(_mm256_srli_epi32(steps, codeShift), _mm256_set1_epi32(0xff)));
    return sure;
}

bool estimates() {
    static const bool e = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return e;
}

}  // namespace

void byCurve(const float* r, const float* g, const float* b, Word* pixels, int width) {
    outputByCurve(r, g, b, pixels, width);
}

bool byEightWhereQuicker(const float* r, const float* g, const float* b, Word* pixels, int width) {
    if (!estimates()) return false;
    outputByEstimates(r, g, b, pixels, width);
    return true;
}

int quickEightCodes(const float* values, std::uint32_t* codes) {
    if (!estimates()) return -1;
    return quickCodesOf8(values, codes);
}

void output(const float* r, const float* g, const float* b, Word* pixels, int width) {
    if (permutes())
        outputByRoots(r, g, b, pixels, width);
    else if (estimates())
        outputByEstimates(r, g, b, pixels, width);
    else
        outputByCurve(r, g, b, pixels, width);
}

}  // namespace kestrune::gradeOutput
