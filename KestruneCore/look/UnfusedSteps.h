#pragma once

// Steps of 16 floats for the hand-written AVX-512 loops that stand for plain loops: products and sums
// rounded on their own (the compiler would fuse the plain intrinsics' a · b + c, the loops they stand for
// do not), and the mask of a row's last lanes.

#include <immintrin.h>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::unfusedSteps {

#define KESTRUNE_UNFUSED_STEP __attribute__((target("avx512f"), always_inline)) inline

KESTRUNE_UNFUSED_STEP __m512 mul(__m512 a, __m512 b) { return _mm512_mul_round_ps(a, b, _MM_FROUND_CUR_DIRECTION); }
KESTRUNE_UNFUSED_STEP __m512 add(__m512 a, __m512 b) { return _mm512_add_round_ps(a, b, _MM_FROUND_CUR_DIRECTION); }
KESTRUNE_UNFUSED_STEP __m512 sub(__m512 a, __m512 b) { return _mm512_sub_round_ps(a, b, _MM_FROUND_CUR_DIRECTION); }

// The first `n` of 16 lanes (all of them from 16 on, none at 0 or below).
KESTRUNE_UNFUSED_STEP __mmask16 firstLanes(int n) {
    return n >= 16 ? __mmask16(0xffff) : n <= 0 ? __mmask16(0) : static_cast<__mmask16>((1u << n) - 1);
}

#undef KESTRUNE_UNFUSED_STEP

// Whether the processor has the 512-bit registers these steps need.
inline bool available() {
    static const bool has = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    return has;
}

}  // namespace kestrune::unfusedSteps
