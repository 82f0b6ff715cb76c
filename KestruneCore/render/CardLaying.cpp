#include "KestruneCore/render/CardLaying.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::CardFrame {

namespace {

// The graded picture's row over what lies under it, faded, laid over the main picture's linear row.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void layByLoop(
    const float* __restrict pr, const float* __restrict pg, const float* __restrict pb,
    const float* __restrict pa, const float* __restrict under, float opacity, float* __restrict r,
    float* __restrict g, float* __restrict b, int count) {
    for (int x = 0; x < count; ++x) {
        const float* u = under + 4 * static_cast<std::size_t>(x);
        const float keep = 1.0f - pa[x];
        const float alpha = (pa[x] + u[3] * keep) * opacity;
        const float rest = 1.0f - alpha;
        r[x] = (pr[x] + u[0] * keep) * opacity + r[x] * rest;
        g[x] = (pg[x] + u[1] * keep) * opacity + g[x] * rest;
        b[x] = (pb[x] + u[2] * keep) * opacity + b[x] * rest;
    }
}

// 16 pixels at a time with the operations of layByLoop's 512-bit loop, fused as the compiler fuses them
// there: rest = 1 - (pa + u3·keep)·opacity in one step, each channel (p + u·keep)·opacity + c·rest. Where
// the picture covers all 16 wholly (keep is +0) and `plain`, u·keep is +0 whatever u is, and zeros stand
// for what lies under them. Returns how many pixels it laid: those short of a last 16 are left.
__attribute__((target("avx512f"))) int layByBlocks(const float* pr, const float* pg, const float* pb, const float* pa,
                                                   const float* under, float opacity, float* r, float* g, float* b,
                                                   int count, bool plain) {
    const __m512 one = _mm512_set1_ps(1.0f), fade = _mm512_set1_ps(opacity);
    // Lanes of four pixels' RGBA taken apart: channel c of pixel i of each half is at 4i + c.
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m512 a = _mm512_loadu_ps(pa + x);
        const __m512 keep = _mm512_sub_ps(one, a);
        __m512 u[4];
        if (plain && _mm512_cmp_ps_mask(a, one, _CMP_EQ_OQ) == 0xffff) {
            u[0] = u[1] = u[2] = u[3] = _mm512_setzero_ps();
        } else {
            const float* at = under + 4 * static_cast<std::size_t>(x);
            const __m512 q0 = _mm512_loadu_ps(at), q1 = _mm512_loadu_ps(at + 16), q2 = _mm512_loadu_ps(at + 32),
                         q3 = _mm512_loadu_ps(at + 48);
            // R with B and G with A of pixels 0-7 and of 8-15, then each channel apart.
            const __m512 lowEven = _mm512_permutex2var_ps(q0, evens, q1), lowOdd = _mm512_permutex2var_ps(q0, odds, q1);
            const __m512 highEven = _mm512_permutex2var_ps(q2, evens, q3), highOdd = _mm512_permutex2var_ps(q2, odds, q3);
            u[0] = _mm512_permutex2var_ps(lowEven, evens, highEven), u[2] = _mm512_permutex2var_ps(lowEven, odds, highEven);
            u[1] = _mm512_permutex2var_ps(lowOdd, evens, highOdd), u[3] = _mm512_permutex2var_ps(lowOdd, odds, highOdd);
        }
        const __m512 rest = _mm512_fnmadd_ps(_mm512_fmadd_ps(u[3], keep, a), fade, one);
        const float* const picture[3] = {pr, pg, pb};
        float* const main[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
            const __m512 over = _mm512_fmadd_ps(u[c], keep, _mm512_loadu_ps(picture[c] + x));
            const __m512 below = _mm512_mul_ps(_mm512_loadu_ps(main[c] + x), rest);
            _mm512_storeu_ps(main[c] + x, _mm512_fmadd_ps(over, fade, below));
        }
    }
    return x;
}

}  // namespace

void layRow(const float* pr, const float* pg, const float* pb, const float* pa, const float* under, float opacity,
            float* r, float* g, float* b, int count, bool underPlain) {
    static const bool blocks = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    const int done = blocks ? layByBlocks(pr, pg, pb, pa, under, opacity, r, g, b, count, underPlain) : 0;
    if (done < count)
        layByLoop(pr + done, pg + done, pb + done, pa + done, under + 4 * static_cast<std::size_t>(done), opacity,
                  r + done, g + done, b + done, count - done);
}

void layRowByLoop(const float* pr, const float* pg, const float* pb, const float* pa, const float* under,
                  float opacity, float* r, float* g, float* b, int count) {
    layByLoop(pr, pg, pb, pa, under, opacity, r, g, b, count);
}

bool plain(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        if (bits >= 0x7f800000u) return false;
    }
    return true;
}

}  // namespace kestrune::CardFrame
