#include "KestruneCore/look/EffectRows.h"

#include <immintrin.h>

namespace kestrune::effectRows {

namespace {

#define KESTRUNE_WIDE __attribute__((target("avx512f")))
#define KESTRUNE_WIDE_INLINE __attribute__((target("avx512f"), always_inline)) inline

// Products and sums rounded on their own: the compiler would fuse the plain intrinsics' a · b + c.
KESTRUNE_WIDE_INLINE __m512 mul(__m512 a, __m512 b) {
    return _mm512_maskz_mul_round_ps(0xffff, a, b, _MM_FROUND_CUR_DIRECTION);
}
KESTRUNE_WIDE_INLINE __m512 add(__m512 a, __m512 b) {
    return _mm512_maskz_add_round_ps(0xffff, a, b, _MM_FROUND_CUR_DIRECTION);
}
KESTRUNE_WIDE_INLINE __m512 sub(__m512 a, __m512 b) {
    return _mm512_maskz_sub_round_ps(0xffff, a, b, _MM_FROUND_CUR_DIRECTION);
}

// std::min(std::max(v, 0), 1): max and min return their second operand when either is not a number, as
// the comparisons do.
KESTRUNE_WIDE_INLINE __m512 unit(__m512 v) {
    return _mm512_maskz_min_ps(0xffff, _mm512_set1_ps(1.0f), _mm512_maskz_max_ps(0xffff, _mm512_setzero_ps(), v));
}

KESTRUNE_WIDE_INLINE __mmask16 firstLanes(int n) {
    return n >= 16 ? __mmask16(0xffff) : n <= 0 ? __mmask16(0) : static_cast<__mmask16>((1u << n) - 1);
}

}  // namespace

bool available() {
    static const bool p = __builtin_cpu_supports("avx512f");
    return p;
}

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

}  // namespace kestrune::effectRows
