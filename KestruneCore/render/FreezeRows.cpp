#include "KestruneCore/render/FreezeRows.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "KestruneCore/look/UnfusedSteps.h"
#include "KestruneCore/media/VectorWidth.h"

namespace kestrune::freezeRows {

namespace plain {

#define KESTRUNE_ROW_LOOP __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

namespace {

// Four floats in one register (SSE on every x86-64): a pixel's four channels worked on at once, where
// the pixels of a row are read from places that differ from column to column.
using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

float encode709Unit(float l) {
    l = std::clamp(l, 0.0f, 1.0f);
    const float u = std::sqrt(std::sqrt(l));
    const float hi = (((-0.08744792969f * u + 1.037944407f) * u + 0.1632622197f) * u + -0.1137586968f);
    return l < 0.018053968510807f ? l * 4.5f : hi;
}

static_assert(std::endian::native == std::endian::little, "pixels are written as 32-bit words, R first in memory");

std::uint32_t code(float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

}  // namespace

void decodeRow(const std::uint8_t* __restrict line, const float* __restrict curve, int first, int last,
               float* __restrict out) {
    for (int i = first; i < last; ++i) {
        const std::uint8_t* p = line + static_cast<std::size_t>(i) * 4;
        const float alpha = static_cast<float>(p[3]) * (1.0f / 255.0f);
        const Float4 c{curve[p[0]], curve[p[1]], curve[p[2]], 1.0f};
        store4(out + static_cast<std::size_t>(i) * 4, c * alpha);
    }
}

void between(const float* __restrict in, const int* __restrict c0, const int* __restrict c1,
             const float* __restrict w0, const float* __restrict w1, float* __restrict out, int from, int to) {
    for (int x = from; x < to; ++x) {
        const Float4 a = load4(in + static_cast<std::size_t>(c0[x]) * 4);
        const Float4 b = load4(in + static_cast<std::size_t>(c1[x]) * 4);
        store4(out + static_cast<std::size_t>(x) * 4, a * w0[x] + b * w1[x]);
    }
}

namespace {

KESTRUNE_ROW_LOOP void mixRows(const float* __restrict r0, const float* __restrict r1, float v0, float v1,
                               float* __restrict out, int from, int to) {
    for (int x = from; x < to; ++x) out[x] = r0[x] * v0 + r1[x] * v1;
}

KESTRUNE_ROW_LOOP void scaleRow(const float* __restrict r0, float v0, float* __restrict out, int from, int to) {
    for (int x = from; x < to; ++x) out[x] = r0[x] * v0;
}

}  // namespace

void sample(const StillRow& rows, float* out) {
    if (!rows.lo) return;
    if (rows.hi)
        mixRows(rows.lo, rows.hi, rows.v0, rows.v1, out, 4 * rows.from, 4 * rows.to);
    else
        scaleRow(rows.lo, rows.v0, out, 4 * rows.from, 4 * rows.to);
}

// The exponent and fraction moved into place and rescaled by 2^112, the top exponent restored for
// infinities and NaNs.
KESTRUNE_ROW_LOOP void widenHalves(const std::uint16_t* in, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t h = in[i];
        const std::uint32_t magnitude = h & 0x7fffu;
        const float scaled = std::bit_cast<float>(magnitude << 13) * 0x1p112f;
        std::uint32_t bits = std::bit_cast<std::uint32_t>(scaled);
        bits |= magnitude >= 0x7c00u ? 0x7f800000u : 0u;
        out[i] = std::bit_cast<float>(bits | ((h & 0x8000u) << 16));
    }
}

KESTRUNE_ROW_LOOP void overBackdrop(const float* __restrict still, const float* __restrict bg, float* __restrict r,
                                    float* __restrict g, float* __restrict b, float* __restrict a, int width) {
    for (int x = 0; x < width; ++x) {
        const float* s = still + static_cast<std::size_t>(x) * 4;
        const float* u = bg + static_cast<std::size_t>(x) * 4;
        const float k = 1.0f - s[3];
        r[x] = s[0] + u[0] * k;
        g[x] = s[1] + u[1] * k;
        b[x] = s[2] + u[2] * k;
        a[x] = s[3] + u[3] * k;
    }
}

KESTRUNE_ROW_LOOP void encodeRow(const float* __restrict r, const float* __restrict g, const float* __restrict b,
                                 const float* __restrict a, std::array<float, 4> under,
                                 std::uint32_t* __restrict out, int width) {
    if (under[3] >= 1.0f) {
        // Over an opaque canvas every pixel is opaque.
        for (int x = 0; x < width; ++x) {
            const float k = 1.0f - a[x];
            const std::uint32_t cr = code(encode709Unit(r[x] + under[0] * k));
            const std::uint32_t cg = code(encode709Unit(g[x] + under[1] * k));
            const std::uint32_t cb = code(encode709Unit(b[x] + under[2] * k));
            out[x] = cr | cg << 8 | cb << 16 | 0xff000000u;
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const float k = 1.0f - a[x];
        const float al = std::clamp(a[x] + under[3] * k, 0.0f, 1.0f);
        const float inv = al > 0.0f ? 1.0f / al : 0.0f;
        const std::uint32_t cr = code(encode709Unit((r[x] + under[0] * k) * inv));
        const std::uint32_t cg = code(encode709Unit((g[x] + under[1] * k) * inv));
        const std::uint32_t cb = code(encode709Unit((b[x] + under[2] * k) * inv));
        out[x] = cr | cg << 8 | cb << 16 | code(al) << 24;
    }
}

#undef KESTRUNE_ROW_LOOP

}  // namespace plain

bool available() { return unfusedSteps::available(); }

namespace wide {

#define KESTRUNE_WIDE __attribute__((target("avx512f")))
#define KESTRUNE_WIDE_INLINE __attribute__((target("avx512f"), always_inline)) inline

using unfusedSteps::add;
using unfusedSteps::firstLanes;
using unfusedSteps::mul;
using unfusedSteps::sub;

namespace {

// Four planes of 16 pixels into four registers of RGBA pixels, 4 each.
KESTRUNE_WIDE_INLINE void interleave(__m512 r, __m512 g, __m512 b, __m512 a, __m512 out[4]) {
    // Within each 128-bit lane (pixels 4L … 4L + 3): RG and BA pairs, then the pixels whole.
    const __m512d rgLo = _mm512_castps_pd(_mm512_unpacklo_ps(r, g)), rgHi = _mm512_castps_pd(_mm512_unpackhi_ps(r, g));
    const __m512d baLo = _mm512_castps_pd(_mm512_unpacklo_ps(b, a)), baHi = _mm512_castps_pd(_mm512_unpackhi_ps(b, a));
    const __m512 p0 = _mm512_castpd_ps(_mm512_unpacklo_pd(rgLo, baLo));  // pixel 4L
    const __m512 p1 = _mm512_castpd_ps(_mm512_unpackhi_pd(rgLo, baLo));  // pixel 4L + 1
    const __m512 p2 = _mm512_castpd_ps(_mm512_unpacklo_pd(rgHi, baHi));
    const __m512 p3 = _mm512_castpd_ps(_mm512_unpackhi_pd(rgHi, baHi));
    // The lanes transposed: register m holds lane m of p0 … p3.
    const __m512 low01 = _mm512_shuffle_f32x4(p0, p1, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 low23 = _mm512_shuffle_f32x4(p2, p3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m512 high01 = _mm512_shuffle_f32x4(p0, p1, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 high23 = _mm512_shuffle_f32x4(p2, p3, _MM_SHUFFLE(3, 2, 3, 2));
    out[0] = _mm512_shuffle_f32x4(low01, low23, _MM_SHUFFLE(2, 0, 2, 0));
    out[1] = _mm512_shuffle_f32x4(low01, low23, _MM_SHUFFLE(3, 1, 3, 1));
    out[2] = _mm512_shuffle_f32x4(high01, high23, _MM_SHUFFLE(2, 0, 2, 0));
    out[3] = _mm512_shuffle_f32x4(high01, high23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Four registers of RGBA pixels, 4 each, into four planes of 16 pixels.
KESTRUNE_WIDE_INLINE void deinterleave(const __m512 in[4], __m512& r, __m512& g, __m512& b, __m512& a) {
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    const __m512 rb0 = _mm512_permutex2var_ps(in[0], evens, in[1]), ga0 = _mm512_permutex2var_ps(in[0], odds, in[1]);
    const __m512 rb1 = _mm512_permutex2var_ps(in[2], evens, in[3]), ga1 = _mm512_permutex2var_ps(in[2], odds, in[3]);
    r = _mm512_permutex2var_ps(rb0, evens, rb1), b = _mm512_permutex2var_ps(rb0, odds, rb1);
    g = _mm512_permutex2var_ps(ga0, evens, ga1), a = _mm512_permutex2var_ps(ga0, odds, ga1);
}

// Four RGBA pixels of a row, pixel c[j] in lane j.
KESTRUNE_WIDE_INLINE __m512 pixelsAt(const float* in, const int* c) {
    __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(in + static_cast<std::size_t>(c[0]) * 4));
    v = _mm512_insertf32x4(v, _mm_loadu_ps(in + static_cast<std::size_t>(c[1]) * 4), 1);
    v = _mm512_insertf32x4(v, _mm_loadu_ps(in + static_cast<std::size_t>(c[2]) * 4), 2);
    return _mm512_insertf32x4(v, _mm_loadu_ps(in + static_cast<std::size_t>(c[3]) * 4), 3);
}

// 16 half floats widened as plain::widenHalves widens them: the processor's conversion, which gives the
// same float for every half but a signalling NaN (which it quiets), and NaNs put back bit for bit.
KESTRUNE_WIDE_INLINE __m512 widen(const std::uint16_t* p) {
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m512 v = _mm512_cvtph_ps(h);
    const __m512i wide = _mm512_cvtepu16_epi32(h);
    const __m512i magnitude = _mm512_and_si512(wide, _mm512_set1_epi32(0x7fff));
    const __mmask16 nan = _mm512_cmpgt_epu32_mask(magnitude, _mm512_set1_epi32(0x7c00));
    if (nan == 0) return v;
    const __m512i sign = _mm512_slli_epi32(_mm512_and_si512(wide, _mm512_set1_epi32(0x8000)), 16);
    const __m512i bits = _mm512_or_si512(_mm512_or_si512(sign, _mm512_slli_epi32(magnitude, 13)),
                                         _mm512_set1_epi32(0x7f800000));
    return _mm512_mask_mov_ps(v, nan, _mm512_castsi512_ps(bits));
}

}  // namespace

KESTRUNE_WIDE void decodeRow(const std::uint8_t* line, const std::uint8_t* nextLine, const float* curve, int first,
                             int last, float* out) {
    const __m512i byte = _mm512_set1_epi32(0xff);
    for (int i = first; i < last; i += 16) {
        // The picture's next row asked for from memory while this one is decoded.
        if (nextLine)
            _mm_prefetch(reinterpret_cast<const char*>(nextLine + static_cast<std::size_t>(i) * 4), _MM_HINT_T0);
        const int n = last - i;
        const __mmask16 m = firstLanes(n);
        const __m512i p = _mm512_maskz_loadu_epi32(m, line + static_cast<std::size_t>(i) * 4);
        const __m512 alpha = mul(_mm512_cvtepi32_ps(_mm512_srli_epi32(p, 24)), _mm512_set1_ps(1.0f / 255.0f));
        const __m512 r = mul(_mm512_i32gather_ps(_mm512_and_si512(p, byte), curve, 4), alpha);
        const __m512 g = mul(_mm512_i32gather_ps(_mm512_and_si512(_mm512_srli_epi32(p, 8), byte), curve, 4), alpha);
        const __m512 b = mul(_mm512_i32gather_ps(_mm512_and_si512(_mm512_srli_epi32(p, 16), byte), curve, 4), alpha);
        __m512 pixels[4];
        interleave(r, g, b, alpha, pixels);
        float* o = out + static_cast<std::size_t>(i) * 4;
        for (int j = 0; j < 4; ++j) _mm512_mask_storeu_ps(o + 16 * j, firstLanes(4 * n - 16 * j), pixels[j]);
    }
}

KESTRUNE_WIDE void between(const float* in, const int* c0, const int* c1, const float* w0, const float* w1,
                           float* out, int from, int to) {
    // Each of four weights over its pixel's four channels.
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    int x = from;
    for (; x + 4 <= to; x += 4) {
        const __m512 u = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(w0 + x)));
        const __m512 v = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(w1 + x)));
        const __m512 mixed = add(mul(pixelsAt(in, c0 + x), u), mul(pixelsAt(in, c1 + x), v));
        _mm512_storeu_ps(out + static_cast<std::size_t>(x) * 4, mixed);
    }
    plain::between(in, c0, c1, w0, w1, out, x, to);
}

namespace {

// Pixels x … x + 3 of the still's row as plain::sample works them out (its loop's blocks of 16 values
// fused, in the two pixels after them unfused where two or three are left, in the last one fused) and clear
// outside its pixels. The rows are read at any pixel of the output row, in the lanes `readable`.
KESTRUNE_WIDE_INLINE __m512 stillAt(const StillRow& still, int x, __mmask16 readable = 0xffff) {
    if (!still.lo || x >= still.to || x + 4 <= still.from) return _mm512_setzero_ps();
    const std::size_t at = static_cast<std::size_t>(x) * 4;
    const __m512 v0 = _mm512_set1_ps(still.v0), lo = mul(_mm512_maskz_loadu_ps(readable, still.lo + at), v0);
    const int blocksEnd = still.from + (still.to - still.from) / 4 * 4;
    if (!still.hi) {
        if (x >= still.from && x + 4 <= still.to) return lo;
    } else {
        const __m512 hi = mul(_mm512_maskz_loadu_ps(readable, still.hi + at), _mm512_set1_ps(still.v1));
        const __m512 fused = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(readable, still.lo + at), v0, hi);
        if (x >= still.from && x + 4 <= blocksEnd) return fused;
        __mmask16 inside = 0, unfused = 0;
        for (int j = 0; j < 4; ++j) {
            const int p = x + j;
            if (p >= still.from && p < still.to) inside |= static_cast<__mmask16>(0xf << (4 * j));
            if (p >= blocksEnd && p < blocksEnd + 2 && still.to - blocksEnd >= 2)
                unfused |= static_cast<__mmask16>(0xf << (4 * j));
        }
        return _mm512_mask_mov_ps(_mm512_maskz_mov_ps(inside, fused), unfused, add(lo, hi));
    }
    __mmask16 inside = 0;
    for (int j = 0; j < 4; ++j)
        if (x + j >= still.from && x + j < still.to) inside |= static_cast<__mmask16>(0xf << (4 * j));
    return _mm512_maskz_mov_ps(inside, lo);
}

}  // namespace

KESTRUNE_WIDE void stillOverBackdropHalves(const StillRow& still, const std::uint16_t* bg, const std::uint16_t* nextBg,
                                           float* r, float* g, float* b, float* a, int width) {
    const __m512i alphas = _mm512_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __m512 one = _mm512_set1_ps(1.0f);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // The written loop's blocks of 16, fused: s + u · (1 − αs) channel by channel, on RGBA pixels.
        if (nextBg) {
            // The next row's halves asked for from memory while this row is worked on.
            const char* next = reinterpret_cast<const char*>(nextBg + static_cast<std::size_t>(x) * 4);
            _mm_prefetch(next, _MM_HINT_T0), _mm_prefetch(next + 64, _MM_HINT_T0);
        }
        __m512 over[4];
        for (int j = 0; j < 4; ++j) {
            const __m512 s = stillAt(still, x + 4 * j);
            const __m512 k = sub(one, _mm512_permutexvar_ps(alphas, s));
            over[j] = _mm512_fmadd_ps(widen(bg + static_cast<std::size_t>(x + 4 * j) * 4), k, s);
        }
        __m512 pr, pg, pb, pa;
        deinterleave(over, pr, pg, pb, pa);
        _mm512_storeu_ps(r + x, pr), _mm512_storeu_ps(g + x, pg), _mm512_storeu_ps(b + x, pb),
            _mm512_storeu_ps(a + x, pa);
    }
    if (x < width) {
        // The last pixels as the written loops work out their last pixels.
        float sampled[16 * 4], widened[16 * 4];
        for (int j = 0; j < 4; ++j)
            _mm512_storeu_ps(sampled + 16 * j, stillAt(still, x + 4 * j, firstLanes(4 * (width - x - 4 * j))));
        const auto left = static_cast<std::size_t>(width - x);
        plain::widenHalves(bg + static_cast<std::size_t>(x) * 4, widened, left * 4);
        plain::overBackdrop(sampled, widened, r + x, g + x, b + x, a + x, static_cast<int>(left));
    }
}

#undef KESTRUNE_WIDE
#undef KESTRUNE_WIDE_INLINE

}  // namespace wide

}  // namespace kestrune::freezeRows
