#pragma once

// The processor's grade's reading of 8-bit codes through its table of 256 values (see CpuGrade::decode), in
// the ways the processor allows. For CpuGrade.cpp and GradeDecode.cpp alone: it holds 512-bit code.

#include <immintrin.h>

#include <cstdint>

namespace kestrune::gradeDecode {

// Pixels as whole words: byte 0 red, 1 green, 2 blue, 3 alpha on this (little-endian) processor.
using Word = std::uint32_t __attribute__((may_alias));

// The table's values of pixels [from, width) into r, g and b, pixel by pixel.
void byPixel(const float* table, const Word* pixels, float* r, float* g, float* b, int from, int width);

// The same for a whole row, 16 pixels at a time where the processor has 512-bit registers.
void decode(const float* table, const Word* pixels, float* r, float* g, float* b, int width);

// With 512-bit registers the whole table is held in 16 of them: a code's low five bits pick its value in
// each pair by a permute and the other three pick the pair.
struct Table512 {
    __m512 part[16];
};

__attribute__((target("avx512f"), always_inline)) inline __m512 looked(const Table512& t, __m512i codes) {
    __m512 v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm512_permutex2var_ps(t.part[2 * k], codes, t.part[2 * k + 1]);
    const __mmask16 bit5 = _mm512_test_epi32_mask(codes, _mm512_set1_epi32(32));
    const __mmask16 bit6 = _mm512_test_epi32_mask(codes, _mm512_set1_epi32(64));
    const __mmask16 bit7 = _mm512_test_epi32_mask(codes, _mm512_set1_epi32(128));
    for (int k = 0; k < 4; ++k) v[k] = _mm512_mask_blend_ps(bit5, v[2 * k], v[2 * k + 1]);
    for (int k = 0; k < 2; ++k) v[k] = _mm512_mask_blend_ps(bit6, v[2 * k], v[2 * k + 1]);
    return _mm512_mask_blend_ps(bit7, v[0], v[1]);
}

// With byte permutes (AVX512-VBMI) the table is read a byte of its values at a time, 64 codes at once: each
// of its four byte planes is held in four registers of 64 codes each.
struct TableBytes {
    __m512i plane[4][4];
};

// Whether the processor has byte permutes (and 512-bit registers).
bool bytePermutes();

// The table's byte planes, for decodeBlock.
TableBytes tableBytes(const float* table);

// The table's values of 64 pixels (RGBA words) into r, g and b (out[0], [1] and [2]) by byte permutes,
// exactly byPixel's; where bytePermutes().
void decodeBlock(const TableBytes& t, const Word* pixels, float (*out)[64]);

}  // namespace kestrune::gradeDecode
