#include "KestruneCore/render/CardFrameGrade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/look/GradeKernels.h"
#include "KestruneCore/look/VectorRoots.h"
#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::CardFrame {

namespace {

#define KESTRUNE_CARD_LOOP __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

// The engine's sRGB curves as the grade's pass evaluates them (its polynomials), for values at or above 0.
__attribute__((always_inline)) inline float encodeSRGBUnit(float l) {
    const float u = std::sqrt(std::sqrt(l));
    const float hi =
        ((((0.08213670328f * u + -0.3388042482f) * u + 1.126819145f) * u + 0.1941449468f) * u + -0.06429654717f);
    return l <= 0.0031308f ? l * 12.92f : hi;
}

// Above 1 divided into range by a power of 16 and the curve's scale for it put back.
__attribute__((always_inline)) inline float encodeSRGB(float l) {
    const float a = std::min(l, 4096.0f);
    const float down = a > 256 ? 0.000244140625f : a > 16 ? 0.00390625f : a > 1 ? 0.0625f : 1.0f;
    const float up = a > 256 ? 32.0f : a > 16 ? 10.07936839915899f : a > 1 ? 3.174802103936399f : 1.0f;
    return (encodeSRGBUnit(a * down) + 0.055f) * up - 0.055f;
}

__attribute__((always_inline)) inline float decodeSRGBPositive(float c) {
    const bool over1 = c > 1.0f, over4 = c > 4.165f, over16 = c > 16.825f;
    const float down = over16 ? 0.015625f : over4 ? 0.0625f : 0.25f;
    const float up = over16 ? 21618.81761010309f : over4 ? 776.0468820533237f : over1 ? 27.85761802547597f : 1.0f;
    const float u = over1 ? std::min(c + 0.055f, 67.52f) * down - 0.055f : c;
    const float hi =
        ((((-0.08986435749f * u + 0.4773593406f) * u + 0.5875111396f) * u + 0.02381919682f) * u + 0.00117468042f);
    return (u <= 0.04045f ? u * (1.0f / 12.92f) : hi) * up;
}

// Unpremultiplied, exposed, encoded, saturated and contrasted, decoded, premultiplied again.
KESTRUNE_CARD_LOOP void encodedGrade(float k, float sat, float contrast, float* __restrict r, float* __restrict g,
                                     float* __restrict b, const float* __restrict a, int count) {
    for (int x = 0; x < count; ++x) {
        const float alpha = a[x];
        const float inverse = alpha > 0.0f ? 1.0f / alpha : 0.0f;
        const float er = encodeSRGB(r[x] * inverse * k), eg = encodeSRGB(g[x] * inverse * k),
                    eb = encodeSRGB(b[x] * inverse * k);
        const float luma = 0.2126f * er + 0.7152f * eg + 0.0722f * eb;
        const auto graded = [&](float e) {
            const float c = std::max((luma * (1 - sat) + e * sat - 0.5f) * contrast + 0.5f, 0.0f);
            return decodeSRGBPositive(c) * alpha;
        };
        r[x] = graded(er), g[x] = graded(eg), b[x] = graded(eb);
    }
}

// GCC 12 takes the intrinsics' unset operands for values used uninitialised once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// encodeSRGB of N vectors in place with the fused multiply-adds of encodedGrade's 512-bit loop, each step
// taken for all N in turn so that the processor has independent work while one waits. Where the curve is
// the straight line its roots are not used: they are taken of 1 instead, which the fast roots serve.
template <int N>
__attribute__((target("avx512f"), always_inline)) inline void encodeSRGB(__m512 (&l)[N]) {
    __m512 x[N], up[N], u[N];
    __mmask16 straight[N];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        const __m512 a = _mm512_min_ps(_mm512_set1_ps(4096.0f), l[i]);
        const __mmask16 over256 = _mm512_cmp_ps_mask(a, _mm512_set1_ps(256.0f), _CMP_GT_OQ);
        const __mmask16 over16 = _mm512_cmp_ps_mask(a, _mm512_set1_ps(16.0f), _CMP_GT_OQ);
        const __mmask16 over1 = _mm512_cmp_ps_mask(a, _mm512_set1_ps(1.0f), _CMP_GT_OQ);
        __m512 down = _mm512_mask_blend_ps(over1, _mm512_set1_ps(1.0f), _mm512_set1_ps(0.0625f));
        down = _mm512_mask_blend_ps(over16, down, _mm512_set1_ps(0.00390625f));
        down = _mm512_mask_blend_ps(over256, down, _mm512_set1_ps(0.000244140625f));
        up[i] = _mm512_mask_blend_ps(over1, _mm512_set1_ps(1.0f), _mm512_set1_ps(3.174802103936399f));
        up[i] = _mm512_mask_blend_ps(over16, up[i], _mm512_set1_ps(10.07936839915899f));
        up[i] = _mm512_mask_blend_ps(over256, up[i], _mm512_set1_ps(32.0f));
        x[i] = _mm512_mul_ps(a, down);
        straight[i] = _mm512_cmp_ps_mask(x[i], _mm512_set1_ps(0.0031308f), _CMP_LE_OQ);
        u[i] = _mm512_mask_blend_ps(straight[i], x[i], _mm512_set1_ps(1.0f));
    }
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) u[i] = vectorRoots::sqrt(u[i]);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) u[i] = vectorRoots::sqrt(u[i]);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        __m512 hi = _mm512_fmadd_ps(_mm512_set1_ps(0.08213670328f), u[i], _mm512_set1_ps(-0.3388042482f));
        hi = _mm512_fmadd_ps(hi, u[i], _mm512_set1_ps(1.126819145f));
        hi = _mm512_fmadd_ps(hi, u[i], _mm512_set1_ps(0.1941449468f));
        hi = _mm512_fmadd_ps(hi, u[i], _mm512_set1_ps(-0.06429654717f));
        const __m512 unit = _mm512_mask_mul_ps(hi, straight[i], x[i], _mm512_set1_ps(12.92f));
        l[i] = _mm512_fmadd_ps(_mm512_add_ps(unit, _mm512_set1_ps(0.055f)), up[i], _mm512_set1_ps(-0.055f));
    }
}

__attribute__((target("avx512f"), always_inline)) inline __m512 decodeSRGBPositive16(__m512 c) {
    const __mmask16 over1 = _mm512_cmp_ps_mask(c, _mm512_set1_ps(1.0f), _CMP_GT_OQ);
    const __mmask16 over4 = _mm512_cmp_ps_mask(c, _mm512_set1_ps(4.165f), _CMP_GT_OQ);
    const __mmask16 over16 = _mm512_cmp_ps_mask(c, _mm512_set1_ps(16.825f), _CMP_GT_OQ);
    __m512 down = _mm512_mask_blend_ps(over4, _mm512_set1_ps(0.25f), _mm512_set1_ps(0.0625f));
    down = _mm512_mask_blend_ps(over16, down, _mm512_set1_ps(0.015625f));
    __m512 up = _mm512_mask_blend_ps(over1, _mm512_set1_ps(1.0f), _mm512_set1_ps(27.85761802547597f));
    up = _mm512_mask_blend_ps(over4, up, _mm512_set1_ps(776.0468820533237f));
    up = _mm512_mask_blend_ps(over16, up, _mm512_set1_ps(21618.81761010309f));
    const __m512 shifted = _mm512_min_ps(_mm512_set1_ps(67.52f), _mm512_add_ps(c, _mm512_set1_ps(0.055f)));
    const __m512 u = _mm512_mask_fmadd_ps(shifted, over1, down, _mm512_set1_ps(-0.055f));
    const __m512 v = _mm512_mask_blend_ps(over1, c, u);
    __m512 hi = _mm512_fmadd_ps(_mm512_set1_ps(-0.08986435749f), v, _mm512_set1_ps(0.4773593406f));
    hi = _mm512_fmadd_ps(hi, v, _mm512_set1_ps(0.5875111396f));
    hi = _mm512_fmadd_ps(hi, v, _mm512_set1_ps(0.02381919682f));
    hi = _mm512_fmadd_ps(hi, v, _mm512_set1_ps(0.00117468042f));
    const __mmask16 straight = _mm512_cmp_ps_mask(v, _mm512_set1_ps(0.04045f), _CMP_LE_OQ);
    return _mm512_mul_ps(_mm512_mask_mul_ps(hi, straight, v, _mm512_set1_ps(1.0f / 12.92f)), up);
}

struct Knobs {
    float exposure, saturation, contrast;
};

// 16·N pixels from x on with encodedGrade's arithmetic as its 512-bit clone does it (the same operations,
// fused as the compiler fuses them there), the roots and 1/alpha by refined estimates instead of the
// instructions; false (nothing written) where a value is one those do not serve: a positive alpha out of
// the range of inverses worked out here, or a value that is not a number once unpremultiplied.
template <int N>
__attribute__((target("avx512f"), always_inline)) inline bool gradeBlocks(const Knobs& knobs, float* __restrict r,
                                                                        float* __restrict g, float* __restrict b,
                                                                        const float* __restrict a, int x) {
    const __m512 one = _mm512_set1_ps(1.0f);
    __m512 alpha[N], inverse[N], e[3 * N];
    __mmask16 positive[N];
    __mmask16 unusual = 0;
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) {
        alpha[j] = _mm512_loadu_ps(a + x + 16 * j);
        positive[j] = _mm512_cmp_ps_mask(alpha[j], _mm512_setzero_ps(), _CMP_GT_OQ);
        // 1/alpha bit for bit from the estimate, a Newton step and a fused correction: exact from 2^-125 to
        // 2^125 but where every bit of the mantissa is set (checked over every float).
        const __m512i bits = _mm512_castps_si512(alpha[j]);
        const __mmask16 ordinary = _mm512_cmple_epu32_mask(_mm512_sub_epi32(bits, _mm512_set1_epi32(0x01000000)),
                                                           _mm512_set1_epi32(0x7e000000 - 0x01000000));
        const __m512i mantissa = _mm512_set1_epi32(0x007fffff);
        const __mmask16 full = _mm512_cmpeq_epi32_mask(_mm512_and_si512(bits, mantissa), mantissa);
        unusual |= positive[j] & static_cast<__mmask16>(~ordinary | full);
    }
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) {
        const __m512 y0 = _mm512_rcp14_ps(alpha[j]);
        const __m512 y1 = _mm512_fmadd_ps(y0, _mm512_fnmadd_ps(alpha[j], y0, one), y0);
        inverse[j] = _mm512_maskz_fmadd_ps(positive[j], y1, _mm512_fnmadd_ps(alpha[j], y1, one), y1);
    }
    float* const planes[3] = {r, g, b};
#pragma GCC unroll 16
    for (int i = 0; i < 3 * N; ++i) {
        const int j = i % N;
        e[i] = _mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(planes[i / N] + x + 16 * j), inverse[j]),
                             _mm512_set1_ps(knobs.exposure));
        unusual |= _mm512_cmp_ps_mask(e[i], e[i], _CMP_UNORD_Q);
    }
    if (unusual) return false;
    encodeSRGB(e);
    const __m512 saturation = _mm512_set1_ps(knobs.saturation), rest = _mm512_set1_ps(1 - knobs.saturation);
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) {
        __m512 luma = _mm512_mul_ps(e[N + j], _mm512_set1_ps(0.7152f));
        luma = _mm512_fmadd_ps(e[j], _mm512_set1_ps(0.2126f), luma);
        luma = _mm512_fmadd_ps(e[2 * N + j], _mm512_set1_ps(0.0722f), luma);
        for (int c = 0; c < 3; ++c) {
            const __m512 mixed = _mm512_fmadd_ps(luma, rest, _mm512_mul_ps(e[c * N + j], saturation));
            e[c * N + j] = _mm512_fmadd_ps(_mm512_add_ps(mixed, _mm512_set1_ps(-0.5f)),
                                           _mm512_set1_ps(knobs.contrast), _mm512_set1_ps(0.5f));
        }
    }
#pragma GCC unroll 16
    for (int i = 0; i < 3 * N; ++i) {
        const __m512 c = _mm512_max_ps(_mm512_setzero_ps(), e[i]);
        _mm512_storeu_ps(planes[i / N] + x + 16 * (i % N), _mm512_mul_ps(decodeSRGBPositive16(c), alpha[i % N]));
    }
    return true;
}

// encodedGrade by gradeBlocks, 32 pixels at a time and then 16, and the runs gradeBlocks does not serve by
// encodedGrade itself (whose 512-bit loop they are). Returns how many pixels it graded: those short of a
// last run of 16 are left to the caller.
__attribute__((target("avx512f"))) int encodedGradeBlocks(float k, float sat, float contrast, float* __restrict r,
                                                          float* __restrict g, float* __restrict b,
                                                          const float* __restrict a, int count) {
    const Knobs knobs{k, sat, contrast};
    // What a clear pixel (+0 in all four planes) comes out as, the same for each: the clear pixels around a
    // card's picture are not worked out one by one.
    alignas(64) float clear[4][16] = {};
    gradeBlocks<1>(knobs, clear[0], clear[1], clear[2], clear[3], 0);
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        __m512i any = _mm512_setzero_si512();
        const float* const inputs[4] = {r, g, b, a};
        for (const float* plane : inputs)
            any = _mm512_or_si512(any, _mm512_or_si512(_mm512_loadu_si512(plane + x), _mm512_loadu_si512(plane + x + 16)));
        if (_mm512_test_epi32_mask(any, any) == 0) {
            float* const planes[3] = {r, g, b};
            for (int c = 0; c < 3; ++c) {
                const __m512 v = _mm512_load_ps(clear[c]);
                _mm512_storeu_ps(planes[c] + x, v), _mm512_storeu_ps(planes[c] + x + 16, v);
            }
        } else if (!gradeBlocks<2>(knobs, r, g, b, a, x)) {
            encodedGrade(k, sat, contrast, r + x, g + x, b + x, a + x, 32);
        }
    }
    if (x + 16 <= count) {
        if (!gradeBlocks<1>(knobs, r, g, b, a, x)) encodedGrade(k, sat, contrast, r + x, g + x, b + x, a + x, 16);
        x += 16;
    }
    return x;
}

#pragma GCC diagnostic pop

// encodedGrade, by the blocks of 16 where the processor has 512-bit registers; the last pixels short of 16
// by encodedGrade itself, as the remainder of its loop draws them there.
void gradeEncoded(float k, float sat, float contrast, float* r, float* g, float* b, const float* a, int count) {
    static const bool blocks = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    const int done = blocks ? encodedGradeBlocks(k, sat, contrast, r, g, b, a, count) : 0;
    if (done < count) encodedGrade(k, sat, contrast, r + done, g + done, b + done, a + done, count - done);
}

KESTRUNE_CARD_LOOP void scaledBalance(float k, const float* m, float* __restrict r, float* __restrict g,
                                      float* __restrict b, int count) {
    for (int x = 0; x < count; ++x) {
        const float cr = r[x] * k, cg = g[x] * k, cb = b[x] * k;
        r[x] = m[0] * cr + m[1] * cg + m[2] * cb;
        g[x] = m[3] * cr + m[4] * cg + m[5] * cb;
        b[x] = m[6] * cr + m[7] * cg + m[8] * cb;
    }
}

}  // namespace

std::optional<PictureGrade> PictureGrade::of(const edit::Grade& grade) {
    if (!CpuGrade::covers(grade)) return std::nullopt;
    const auto knob = [](const std::optional<double>& v) -> std::optional<double> {
        if (v && std::isfinite(*v)) return v;
        return std::nullopt;
    };
    PictureGrade g;
    const auto ev = knob(grade.exposure), contrast = knob(grade.contrast), saturation = knob(grade.saturation);
    const double temperature = knob(grade.temperature).value_or(0), tint = knob(grade.tint).value_or(0);
    g.balanced = temperature != 0 || tint != 0;
    if (g.balanced) {
        const auto m = gradeKernels::whiteBalanceMatrix(6500, 0, 6500 + 2500 * temperature, 60 * tint);
        for (std::size_t i = 0; i < 9; ++i) g.balance[i] = static_cast<float>(m[i]);
    }
    g.exposure = static_cast<float>(std::exp2(ev.value_or(0)));
    if (contrast || saturation) {
        g.colour = Colour::encoded;
        g.saturation = static_cast<float>(saturation.value_or(1));
        g.contrast = static_cast<float>(contrast.value_or(1));
    } else if ((ev && *ev != 0) || g.balanced) {
        g.colour = Colour::linear;
    }
    if (g.colour != Colour::encoded && !(ev && *ev != 0)) g.exposure = 1;
    return g;
}

void PictureGrade::apply(float* r, float* g, float* b, const float* a, int count) const {
    if (count <= 0 || colour == Colour::none) return;
    if (colour == Colour::encoded) {
        gradeEncoded(exposure, saturation, contrast, r, g, b, a, count);
        if (balanced) scaledBalance(1, balance, r, g, b, count);
        return;
    }
    scaledBalance(exposure, balance, r, g, b, count);
}

void PictureGrade::applyByLoop(float* r, float* g, float* b, const float* a, int count) const {
    if (count <= 0 || colour == Colour::none) return;
    if (colour == Colour::encoded) {
        encodedGrade(exposure, saturation, contrast, r, g, b, a, count);
        if (balanced) scaledBalance(1, balance, r, g, b, count);
        return;
    }
    scaledBalance(exposure, balance, r, g, b, count);
}

}  // namespace kestrune::CardFrame
