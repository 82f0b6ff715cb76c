#include "KestruneCore/media/YuvToRgba.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune {

namespace {

// The scaler's fixed-point coefficients for limited-range BT.709 to full-range RGB at contrast and
// saturation 1, as its vector conversion takes them: its colourspace table (red from Cr, blue from Cb,
// green from both, scaled by 2^16), luma stretched by 255/219, each scaled by 2^13 and rounded to 16 bits.
constexpr std::int32_t roundTo16(std::int64_t f) {
    const std::int64_t r = (f + (1 << 15)) >> 16;
    return static_cast<std::int32_t>(r < -0x7fff ? -0x8000 : r > 0x7fff ? 0x7fff : r);
}
constexpr std::int64_t crv = 117489, cbu = 138438, cgu = -13975, cgv = -34925;
constexpr std::int64_t cy = (std::int64_t{1} << 16) * 255 / 219;
constexpr std::int32_t yCoeff = roundTo16(cy << 13), yOffset = roundTo16((std::int64_t{16} << 16) << 3);
constexpr std::int32_t v2r = roundTo16(crv << 13), v2g = roundTo16(cgv << 13), u2g = roundTo16(cgu << 13),
                       u2b = roundTo16(cbu << 13);

// The upper half of a 16 x 16-bit product, as the scaler's multiplies keep it (rounded down).
inline std::int32_t high(std::int32_t a, std::int32_t b) { return (a * b) >> 16; }

inline std::uint32_t byte(std::int32_t v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); }

// One row: luma from `y`, the chroma of its pairs of pixels from `u` and `v`. Luma and each chroma term
// are worked out apart in output steps (8 times the codes, less the offsets), rounded down, and summed.
[[gnu::always_inline]] inline void rowOf(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u,
                                         const std::uint8_t* __restrict v, int from, int width,
                                         std::uint8_t* __restrict out) {
    for (int x = from / 2; x < width / 2; ++x) {
        const std::int32_t cb = (static_cast<std::int32_t>(u[x]) << 3) - (128 << 3);
        const std::int32_t cr = (static_cast<std::int32_t>(v[x]) << 3) - (128 << 3);
        const std::int32_t red = high(cr, v2r), green = high(cb, u2g) + high(cr, v2g), blue = high(cb, u2b);
        std::uint32_t pair[2];
        for (int i = 0; i < 2; ++i) {
            const std::int32_t luma = high((static_cast<std::int32_t>(y[2 * x + i]) << 3) - yOffset, yCoeff);
            pair[i] = byte(luma + red) | byte(luma + green) << 8 | byte(luma + blue) << 16 | 0xff000000u;
        }
        std::memcpy(out + 8 * x, pair, 8);
    }
}

// Luma plus the chroma term of each pixel's pair (lanes `pick` of `chroma`), as bytes in 16-bit lanes.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i channelOf(__m512i luma, __m512i chroma,
                                                                                  __m512i pick, __m512i top) {
    const __m512i sum = _mm512_add_epi16(luma, _mm512_permutexvar_epi16(pick, chroma));
    return _mm512_min_epi16(_mm512_max_epi16(sum, _mm512_setzero_si512()), top);
}

// 64 pixels at a time in 16-bit lanes, whose multiplies keep the upper halves of the products as the
// scaler's do; the pixels past the last whole group take the loop above.
__attribute__((target("avx512f,avx512bw"))) void rowWide(const std::uint8_t* __restrict y,
                                                         const std::uint8_t* __restrict u,
                                                         const std::uint8_t* __restrict v, int width,
                                                         std::uint8_t* __restrict out) {
    const __m512i top = _mm512_set1_epi16(255), alpha = _mm512_set1_epi16(-256);
    const __m512i centre = _mm512_set1_epi16(128 << 3), offset = _mm512_set1_epi16(static_cast<short>(yOffset));
    const __m512i ky = _mm512_set1_epi16(static_cast<short>(yCoeff)), kr = _mm512_set1_epi16(static_cast<short>(v2r));
    const __m512i kgu = _mm512_set1_epi16(static_cast<short>(u2g)), kgv = _mm512_set1_epi16(static_cast<short>(v2g));
    const __m512i kb = _mm512_set1_epi16(static_cast<short>(u2b));
    // Each chroma lane twice, for the first and the second 32 pixels; then the two 16-bit halves of 16 pixels'
    // words side by side.
    alignas(64) short lowPairs[32], highPairs[32], firstWords[32], secondWords[32];
    for (int i = 0; i < 32; ++i) {
        lowPairs[i] = static_cast<short>(i / 2), highPairs[i] = static_cast<short>(16 + i / 2);
        firstWords[i] = static_cast<short>(i / 2 + (i % 2) * 32), secondWords[i] = static_cast<short>(16 + i / 2 + (i % 2) * 32);
    }
    const __m512i lows = _mm512_load_si512(lowPairs), highs = _mm512_load_si512(highPairs);
    const __m512i firsts = _mm512_load_si512(firstWords), seconds = _mm512_load_si512(secondWords);
    const int whole = width / 64 * 64;
    for (int x = 0; x < whole; x += 64) {
        const __m512i cb = _mm512_sub_epi16(
            _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x / 2))), 3),
            centre);
        const __m512i cr = _mm512_sub_epi16(
            _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x / 2))), 3),
            centre);
        const __m512i red = _mm512_mulhi_epi16(cr, kr), blue = _mm512_mulhi_epi16(cb, kb);
        const __m512i green = _mm512_add_epi16(_mm512_mulhi_epi16(cb, kgu), _mm512_mulhi_epi16(cr, kgv));
        for (int half = 0; half < 2; ++half) {
            const __m512i pick = half ? highs : lows;
            const __m512i luma = _mm512_mulhi_epi16(
                _mm512_sub_epi16(_mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(
                                                       reinterpret_cast<const __m256i*>(y + x + 32 * half))),
                                                   3),
                                 offset),
                ky);
            const __m512i rg = _mm512_or_si512(channelOf(luma, red, pick, top),
                                               _mm512_slli_epi16(channelOf(luma, green, pick, top), 8));
            const __m512i ba = _mm512_or_si512(channelOf(luma, blue, pick, top), alpha);
            std::uint8_t* o = out + 4 * (x + 32 * half);
            _mm512_storeu_si512(o, _mm512_permutex2var_epi16(rg, firsts, ba));
            _mm512_storeu_si512(o + 64, _mm512_permutex2var_epi16(rg, seconds, ba));
        }
    }
    rowOf(y, u, v, whole, width, out);
}

void row(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u, const std::uint8_t* __restrict v,
         int width, std::uint8_t* __restrict out) {
    rowOf(y, u, v, 0, width, out);
}

bool wide() {
    static const bool w = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512bw");
    return w;
}

}  // namespace

void yuv420ToRgba(const Yuv420Planes& planes, int width, int rowFrom, int rowTo, std::uint8_t* rgba,
                  std::size_t stride) {
    const auto convert = wide() ? rowWide : row;
    for (int r = rowFrom; r < rowTo; ++r) {
        // Pixels are made as 32-bit words whose bytes lie in memory as red, green, blue and alpha on a
        // little-endian processor, the only kind this is built for.
        std::uint8_t* out = rgba + static_cast<std::size_t>(r - rowFrom) * stride;
        convert(planes.y + static_cast<std::ptrdiff_t>(r) * planes.yStride,
                planes.u + static_cast<std::ptrdiff_t>(r / 2) * planes.uStride,
                planes.v + static_cast<std::ptrdiff_t>(r / 2) * planes.vStride, width, out);
    }
}

void gbrToRgba(const std::uint8_t* g, const std::uint8_t* b, const std::uint8_t* r, int width, std::uint8_t* rgba) {
    const __m128i opaque = _mm_set1_epi8(-1);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i red = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
        const __m128i green = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        const __m128i blue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i rgLow = _mm_unpacklo_epi8(red, green), rgHigh = _mm_unpackhi_epi8(red, green);
        const __m128i baLow = _mm_unpacklo_epi8(blue, opaque), baHigh = _mm_unpackhi_epi8(blue, opaque);
        auto* out = reinterpret_cast<__m128i*>(rgba + 4 * x);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(rgLow, baLow));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(rgLow, baLow));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(rgHigh, baHigh));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(rgHigh, baHigh));
    }
    for (; x < width; ++x) {
        rgba[4 * x] = r[x];
        rgba[4 * x + 1] = g[x];
        rgba[4 * x + 2] = b[x];
        rgba[4 * x + 3] = 255;
    }
}

}  // namespace kestrune
