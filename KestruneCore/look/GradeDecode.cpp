/*
 * Turns rows of packed 8-bit pixels into separate red, green and blue floats by looking each code
 * up in a 256-entry table; the fourth byte is not read. Table values are copied bit for bit
 * without arithmetic, so the scalar, 16-pixel and 64-pixel paths agree exactly. decode picks
 * between the first two itself. The 64-pixel path is driven by the caller: check bytePermutes(),
 * build the planes once per table with tableBytes, then pass them to decodeBlock for each full
 * block.
 */
#include "KestruneCore/look/GradeDecode.h"

#include <array>
#include <cstring>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::gradeDecode {

namespace {

// Scalar loads: the processors' gathers are slower than three loads a pixel from a table in the cache.
__attribute__((optimize("no-tree-vectorize"))) void decodeByPixel(const float* __restrict table,
                                                                  const Word* __restrict pixels, float* __restrict r,
                                                                  float* __restrict g, float* __restrict b, int from,
                                                                  int width) {
    // The restrict qualifiers require that the outputs overlap neither each other nor the inputs.
    // Nothing is written when from is at or past width, which the vector path relies on when a row
    // is a multiple of 16.
    for (int x = from; x < width; ++x) {
        const std::uint32_t p = pixels[x];
        r[x] = table[p & 0xffu], g[x] = table[(p >> 8) & 0xffu], b[x] = table[(p >> 16) & 0xffu];
    }
}

__attribute__((target("avx512f"))) void decodeByPermutes(const float* table, const Word* pixels, float* r, float* g,
                                                         float* b, int width) {
    Table512 t;
    // Sixteen registers of 16 floats cover the 256 entries, so the table must be full length
    // whatever codes occur.
    for (int k = 0; k < 16; ++k) t.part[k] = _mm512_loadu_ps(table + 16 * k);
    const __m512i byte = _mm512_set1_epi32(0xff);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m512i p = _mm512_loadu_si512(pixels + x);
        _mm512_storeu_ps(r + x, looked(t, _mm512_and_si512(p, byte)));
        _mm512_storeu_ps(g + x, looked(t, _mm512_and_si512(_mm512_srli_epi32(p, 8), byte)));
        _mm512_storeu_ps(b + x, looked(t, _mm512_and_si512(_mm512_srli_epi32(p, 16), byte)));
    }
    // The last 0 to 15 pixels go one at a time, so nothing past width is read or written: a width
    // of 35 leaves pixels 32 to 34.
    decodeByPixel(table, pixels, r, g, b, x, width);
}

bool permutes() {
    // Worked out on the first call and kept, so a call per row costs little.
    static const bool p = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    return p;
}

// Where decodeBlock takes each red code from: pixels 0 … 31 from the first pair of registers, 32 … 63 from the
// second.
alignas(64) constexpr std::array<std::uint8_t, 64> redOrder = [] {
    std::array<std::uint8_t, 64> order{};
    for (int i = 0; i < 64; ++i) {
        const int lane = i >> 4, q = (i >> 2) & 3, m = i & 3;
        // Bit 6 selects the second register of a pair and the low six bits a byte in it. Pixel 37
        // is q 2, lane 1, m 1: entry 25 holds 20, the red byte of the sixth pixel in the third
        // register.
        order[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(((q & 1) << 6) | (4 * (4 * lane + m)));
    }
    return order;
}();

}  // namespace

void byPixel(const float* table, const Word* pixels, float* r, float* g, float* b, int from, int width) {
    decodeByPixel(table, pixels, r, g, b, from, width);
}

void decode(const float* table, const Word* pixels, float* r, float* g, float* b, int width) {
    if (permutes())
        decodeByPermutes(table, pixels, r, g, b, width);
    else
        decodeByPixel(table, pixels, r, g, b, 0, width);
}

bool bytePermutes() {
    static const bool p = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return p;
}

__attribute__((target("avx512f,avx512bw"))) TableBytes tableBytes(const float* table) {
    alignas(64) std::uint8_t planes[4][256];
    for (int code = 0; code < 256; ++code) {
        std::uint32_t bits;
        std::memcpy(&bits, table + code, sizeof bits);
        // Plane j keeps bits 8j to 8j + 7 of each float, the order in which decodeBlock's unpacks
        // rebuild it in little-endian memory.
        for (int j = 0; j < 4; ++j) planes[j][code] = static_cast<std::uint8_t>(bits >> (8 * j));
    }
    TableBytes t;
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) t.plane[j][k] = _mm512_load_si512(planes[j] + 64 * k);
    return t;
}

// The table's values of 64 pixels (RGBA words) into r, g and b, exactly byPixel's. A channel's 64 codes
// are gathered into one register in the order that the interleaving of the four looked-up byte planes
// (within 128-bit lanes) puts back into pixel order: byte 16L + 4q + m holds the code of pixel 16q + 4L + m.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void decodeBlock(const TableBytes& t, const Word* pixels,
                                                                       float (*out)[64]) {
    const __m512i p0 = _mm512_loadu_si512(pixels), p1 = _mm512_loadu_si512(pixels + 16);
    const __m512i p2 = _mm512_loadu_si512(pixels + 32), p3 = _mm512_loadu_si512(pixels + 48);
    const __m512i firstOrder = _mm512_load_si512(redOrder.data());
    const __mmask64 upperHalf = 0xff00ff00ff00ff00ull;  // pixels 32 … 63
    for (int c = 0; c < 3; ++c) {
        // Adding 0, 1 or 2 moves from red to green or blue; the largest index is 126, so it stays
        // within the 128 bytes of a register pair.
        const __m512i at = _mm512_add_epi8(firstOrder, _mm512_set1_epi8(static_cast<char>(c)));
        const __m512i codes = _mm512_mask_blend_epi8(upperHalf, _mm512_permutex2var_epi8(p0, at, p1),
                                                     _mm512_permutex2var_epi8(p2, at, p3));
        // The permutes use only the low seven bits of a code, so its top bit must choose the half
        // of the table. Code 200 reads index 72 of the second pair, which is entry 128 + 72.
        const __mmask64 high = _mm512_movepi8_mask(codes);
        __m512i plane[4];
        for (int j = 0; j < 4; ++j)
            plane[j] = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t.plane[j][0], codes, t.plane[j][1]),
                                              _mm512_permutex2var_epi8(t.plane[j][2], codes, t.plane[j][3]));
        const __m512i lo01 = _mm512_unpacklo_epi8(plane[0], plane[1]), hi01 = _mm512_unpackhi_epi8(plane[0], plane[1]);
        const __m512i lo23 = _mm512_unpacklo_epi8(plane[2], plane[3]), hi23 = _mm512_unpackhi_epi8(plane[2], plane[3]);
        // Each 16-bit unpack joins bytes 0 and 1 of a float to bytes 2 and 3, giving 16
        // consecutive pixels. These are aligned stores, so out must start on a 64-byte boundary;
        // its rows of 256 bytes then keep the alignment.
        _mm512_store_si512(out[c], _mm512_unpacklo_epi16(lo01, lo23));
        _mm512_store_si512(out[c] + 16, _mm512_unpackhi_epi16(lo01, lo23));
        _mm512_store_si512(out[c] + 32, _mm512_unpacklo_epi16(hi01, hi23));
        _mm512_store_si512(out[c] + 48, _mm512_unpackhi_epi16(hi01, hi23));
    }
}

}  // namespace kestrune::gradeDecode
