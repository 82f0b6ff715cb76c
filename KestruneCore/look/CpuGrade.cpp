#include "KestruneCore/look/CpuGrade.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KestruneCore/look/GradeDecode.h"
#include "KestruneCore/look/GradeKernels.h"
#include "KestruneCore/look/GradeOutput.h"
#include "KestruneCore/look/TransitionFilters.h"
#include "KestruneCore/look/VectorRoots.h"
#include "KestruneCore/media/VectorWidth.h"

namespace kestrune {

namespace {

// The engine's curves (see the pass prelude and the grade's kernels), written for the processor: the
// polynomials the passes evaluate, so that both give the same values, not merely close ones.

float decode709Unit(float v) {
    const float hi = ((((-0.04220938177f * v + 0.2133846209f) * v + 0.7252129107f) * v + 0.09845601185f) * v +
                      0.005155838378f);
    return v < 0.081242858298635f ? v * (1.0f / 4.5f) : hi;
}

[[gnu::always_inline]] inline float encodeSRGBUnit(float l) {
    const float u = std::sqrt(std::sqrt(l));
    const float hi =
        ((((0.08213670328f * u + -0.3388042482f) * u + 1.126819145f) * u + 0.1941449468f) * u + -0.06429654717f);
    return l <= 0.0031308f ? l * 12.92f : hi;
}

// sRGB encoding of a value of any size at or above 0: above 1 divided into range by a power of 16 and
// the curve's scale for it put back, as the grade's pass does.
[[gnu::always_inline]] inline float encodeSRGB(float l) {
    const float a = std::min(std::fabs(l), 4096.0f);
    const float down = a > 256 ? 0.000244140625f : a > 16 ? 0.00390625f : a > 1 ? 0.0625f : 1.0f;
    const float up = a > 256 ? 32.0f : a > 16 ? 10.07936839915899f : a > 1 ? 3.174802103936399f : 1.0f;
    return (encodeSRGBUnit(a * down) + 0.055f) * up - 0.055f;
}

}  // namespace

// Everything a row needs, in the form the loops take it.
struct CpuGrade::RowWork {
    int colour = 0;  // 0 none, 1 linear, 2 encoded
    float exposure = 1;  // the factor on linear values before the colour step
    float saturation = 1, contrast = 1;
    bool balanced = false;
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool vignette = false;
    float centreX = 0, centreY = 0, r0 = 0, r1 = 1, intensity = 0;
    float inside = 0;  // the largest square distance whose (rounded) root is at most r0: the factor there is 1
    bool grain = false;
    float inverseZoom = 1, offsetX = 0, offsetY = 0, base = 0.5f, gain = 0;
};

namespace {

using RowWork = CpuGrade::RowWork;

inline std::uint32_t noiseHash(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// The green of the grain's noise lattice at the point whose coordinates, times their seeds, are x and y.
inline float noiseGreen(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t h = noiseHash(x ^ y);
    return static_cast<float>(noiseHash(h ^ 0x9e3779b9u) >> 8) * (1.0f / 16777216.0f);
}

// The stages of a row, each a loop of its own without branches so that it is vectorised: r, g, b hold
// the table's values on entry and the output codes (0 … 255, not yet rounded) after the last stage.
#define KESTRUNE_ROW_STAGE __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

// The sRGB decoding of an encoded value at or above 0 in 0 … 1, and beyond (see kv_lookDecodeSRGBPositive):
// above 1 its decoded base is divided into range by a power of 4 and the curve's scale for it put back.
[[gnu::always_inline]] inline float decodeSRGBUnit(float u) {
    const float hi =
        ((((-0.08986435749f * u + 0.4773593406f) * u + 0.5875111396f) * u + 0.02381919682f) * u + 0.00117468042f);
    return u <= 0.04045f ? u * (1.0f / 12.92f) : hi;
}

// `large`: whether c may lie above 4.165; without, the steps for such values are left out (they would not
// change the value).
template <bool large = true>
[[gnu::always_inline]] inline float decodeSRGBPositive(float c) {
    const bool over1 = c > 1.0f, over4 = large && c > 4.165f, over16 = large && c > 16.825f;
    const float down = over16 ? 0.015625f : over4 ? 0.0625f : 0.25f;
    const float up = over16 ? 21618.81761010309f : over4 ? 776.0468820533237f : over1 ? 27.85761802547597f : 1.0f;
    const float u = over1 ? std::min(c + 0.055f, 67.52f) * down - 0.055f : c;
    return decodeSRGBUnit(u) * up;
}

// Saturation and contrast on the encoded values, then decoded (values at or above 0). The values are mixed
// a block at a time first; a block whose values all lie in 0 … 1 then takes the curve without the steps for
// larger values, which leave those as they are, and a block with none above 4.165 (with contrast and
// saturation near 1, all of them) without the steps for the largest.
KESTRUNE_ROW_STAGE void encodedStage(const RowWork& w, float* __restrict r, float* __restrict g,
                                     float* __restrict b, int width) {
    const float sat = w.saturation, keep = 1 - w.saturation, contrast = w.contrast;
    const auto mixed = [sat, keep, contrast](float c, float luma) {
        return std::max((luma * keep + c * sat - 0.5f) * contrast + 0.5f, 0.0f);
    };
    constexpr int block = 64;
    for (int from = 0; from < width; from += block) {
        const int n = std::min(block, width - from);
        float* __restrict br = r + from;
        float* __restrict bg = g + from;
        float* __restrict bb = b + from;
        for (int x = 0; x < n; ++x) {
            const float luma = 0.2126f * br[x] + 0.7152f * bg[x] + 0.0722f * bb[x];
            br[x] = mixed(br[x], luma), bg[x] = mixed(bg[x], luma), bb[x] = mixed(bb[x], luma);
        }
        int over = 0;
        for (int x = 0; x < n; ++x) over += (br[x] > 1.0f ? 1 : 0) + (bg[x] > 1.0f ? 1 : 0) + (bb[x] > 1.0f ? 1 : 0);
        int large = 0;
        if (over)
            for (int x = 0; x < n; ++x)
                large += (br[x] > 4.165f ? 1 : 0) + (bg[x] > 4.165f ? 1 : 0) + (bb[x] > 4.165f ? 1 : 0);
        if (large) {
            for (int x = 0; x < n; ++x)
                br[x] = decodeSRGBPositive(br[x]), bg[x] = decodeSRGBPositive(bg[x]), bb[x] = decodeSRGBPositive(bb[x]);
        } else if (over) {
            for (int x = 0; x < n; ++x)
                br[x] = decodeSRGBPositive<false>(br[x]), bg[x] = decodeSRGBPositive<false>(bg[x]),
                bb[x] = decodeSRGBPositive<false>(bb[x]);
        } else {
            for (int x = 0; x < n; ++x)
                br[x] = decodeSRGBUnit(br[x]), bg[x] = decodeSRGBUnit(bg[x]), bb[x] = decodeSRGBUnit(bb[x]);
        }
    }
}

// encodedStage's decoding of `n` mixed values in r, g and b of a block with values above 1 (`large`: some
// above 4.165), for the rows worked on in registers: the same loops.
KESTRUNE_ROW_STAGE void decodeOver(float* __restrict r, float* __restrict g, float* __restrict b, int n, bool large) {
    if (large) {
        for (int x = 0; x < n; ++x)
            r[x] = decodeSRGBPositive(r[x]), g[x] = decodeSRGBPositive(g[x]), b[x] = decodeSRGBPositive(b[x]);
    } else {
        for (int x = 0; x < n; ++x)
            r[x] = decodeSRGBPositive<false>(r[x]), g[x] = decodeSRGBPositive<false>(g[x]),
            b[x] = decodeSRGBPositive<false>(b[x]);
    }
}

// encodedStage for the last `n` (fewer than 16) values of a row whose block's other values were worked on in
// registers: `over` and `large` say whether those had values above 1 and above 4.165, as the block's loops
// take the curve of the whole block.
KESTRUNE_ROW_STAGE void encodedTail(const RowWork& w, float* __restrict r, float* __restrict g, float* __restrict b,
                                    int n, bool over, bool large) {
    const float sat = w.saturation, keep = 1 - w.saturation, contrast = w.contrast;
    const auto mixed = [sat, keep, contrast](float c, float luma) {
        return std::max((luma * keep + c * sat - 0.5f) * contrast + 0.5f, 0.0f);
    };
    for (int x = 0; x < n; ++x) {
        const float luma = 0.2126f * r[x] + 0.7152f * g[x] + 0.0722f * b[x];
        r[x] = mixed(r[x], luma), g[x] = mixed(g[x], luma), b[x] = mixed(b[x], luma);
    }
    for (int x = 0; x < n; ++x) {
        over = over || r[x] > 1.0f || g[x] > 1.0f || b[x] > 1.0f;
        large = large || r[x] > 4.165f || g[x] > 4.165f || b[x] > 4.165f;
    }
    if (large) {
        for (int x = 0; x < n; ++x)
            r[x] = decodeSRGBPositive(r[x]), g[x] = decodeSRGBPositive(g[x]), b[x] = decodeSRGBPositive(b[x]);
    } else if (over) {
        for (int x = 0; x < n; ++x)
            r[x] = decodeSRGBPositive<false>(r[x]), g[x] = decodeSRGBPositive<false>(g[x]),
            b[x] = decodeSRGBPositive<false>(b[x]);
    } else {
        for (int x = 0; x < n; ++x) r[x] = decodeSRGBUnit(r[x]), g[x] = decodeSRGBUnit(g[x]), b[x] = decodeSRGBUnit(b[x]);
    }
}

KESTRUNE_ROW_STAGE void balanceStage(const RowWork& w, float* __restrict r, float* __restrict g,
                                     float* __restrict b, int width) {
    const float* m = w.m;
    for (int x = 0; x < width; ++x) {
        const float cr = r[x], cg = g[x], cb = b[x];
        r[x] = m[0] * cr + m[1] * cg + m[2] * cb;
        g[x] = m[3] * cr + m[4] * cg + m[5] * cb;
        b[x] = m[6] * cr + m[7] * cg + m[8] * cb;
    }
}

// `py`: the row's image-space centre (y up); pixels from `from` on.
KESTRUNE_ROW_STAGE void vignetteStage(const RowWork& w, float* __restrict r, float* __restrict g,
                                      float* __restrict b, int from, int width, float py) {
    const float dy = py - w.centreY;
    const float dy2 = dy * dy;
    const float span = 1.0f / (w.r1 - w.r0);
    for (int x = from; x < width; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - w.centreX;
        const float d = std::sqrt(dx * dx + dy2);
        const float s = std::min(std::max((d - w.r0) * span, 0.0f), 1.0f);
        const float f = std::max(1.0f - w.intensity * (s * s * (3.0f - 2.0f * s)), 0.0f);
        r[x] *= f, g[x] *= f, b[x] *= f;
    }
}

// The lattice's greens of lattice row `y` (its coordinate times its seed) from column `firstColumn` on.
KESTRUNE_ROW_STAGE void latticeRow(std::uint32_t y, int firstColumn, int columns, float* __restrict out) {
    for (int k = 0; k < columns; ++k) out[k] = noiseGreen(static_cast<std::uint32_t>(firstColumn + k) * 0x8da6b343u, y);
}

// The lattice's greens of each pixel's cell and of the next cell in one lattice row, laid out pixel by
// pixel from the row's lattice (`cells`: each pixel's cell in it).
void spreadByPixel(const int* cells, const float* lattice, int from, int width, float* left, float* right) {
    for (int x = from; x < width; ++x) {
        const int k = cells[x];
        left[x] = lattice[k], right[x] = lattice[k + 1];
    }
}

// acrossStage's 512-bit loop, 16 pixels at a time, with the stage's weights of each pixel's cell (`near`) and
// of the next (`far`), and the lattice's greens by permutes of the 32 lattice values from the first pixel's
// cell on: with the grain at least a pixel in size they span at most 18 of them (the lattice is read 32
// values past its end). Gives the pixels done.
__attribute__((target("avx512f"))) int acrossByPermutes(const int* cells, const float* lattice, const float* near,
                                                        const float* far, int width, float* across) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const int first = cells[x];
        const __m512i l = _mm512_sub_epi32(_mm512_loadu_si512(cells + x), _mm512_set1_epi32(first));
        const __m512i r = _mm512_add_epi32(l, _mm512_set1_epi32(1));
        const __m512 v0 = _mm512_loadu_ps(lattice + first), v1 = _mm512_loadu_ps(lattice + first + 16);
        const __m512 left = _mm512_permutex2var_ps(v0, l, v1), right = _mm512_permutex2var_ps(v0, r, v1);
        _mm512_storeu_ps(across + x, _mm512_fmadd_ps(left, _mm512_loadu_ps(near + x),
                                                     _mm512_mul_ps(right, _mm512_loadu_ps(far + x))));
    }
    return x;
}

bool permutes() {
    static const bool p = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    return p;
}

// Whether the rows are worked on 8 pixels at a time (see gradeRowByEights).
bool eights() {
    static const bool e =
        __builtin_cpu_supports("avx2") && !(kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f"));
    return e;
}

// acrossStage's 256-bit loop, 8 pixels at a time straight from the lattice, with the stage's weights (as
// acrossByPermutes): a group whose pixels span the 8 lattice values from its first pixel's cell on takes its
// greens by a permute, another one by one; the same arithmetic as the stage's loop, which has no fused
// multiply-adds there.
__attribute__((target("avx2"))) void acrossByEights(const int* cells, const float* lattice, const float* near,
                                                    const float* far, int width, float* across) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const int first = cells[x];
        if (cells[x + 7] - first > 6) {
            for (int i = x; i < x + 8; ++i) across[i] = lattice[cells[i]] * near[i] + lattice[cells[i] + 1] * far[i];
            continue;
        }
        const __m256i l = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + x)),
                                           _mm256_set1_epi32(first));
        const __m256i r = _mm256_add_epi32(l, _mm256_set1_epi32(1));
        const __m256 v = _mm256_loadu_ps(lattice + first);
        const __m256 left = _mm256_permutevar8x32_ps(v, l), right = _mm256_permutevar8x32_ps(v, r);
        _mm256_storeu_ps(across + x, _mm256_add_ps(_mm256_mul_ps(left, _mm256_loadu_ps(near + x)),
                                                   _mm256_mul_ps(right, _mm256_loadu_ps(far + x))));
    }
    for (; x < width; ++x) across[x] = lattice[cells[x]] * near[x] + lattice[cells[x] + 1] * far[x];
}

[[gnu::always_inline]] inline int cellOf(float q) {
    int i = static_cast<int>(q);
    return i - (q < static_cast<float>(i) ? 1 : 0);
}

[[gnu::always_inline]] inline float latticeColumn(const RowWork& w, int x) {
    return (static_cast<float>(x) + 0.5f) * w.inverseZoom - w.offsetX - 0.5f;
}

KESTRUNE_ROW_STAGE void pixelCells(const RowWork& w, int first, int* __restrict cells, int width) {
    for (int x = 0; x < width; ++x) cells[x] = cellOf(latticeColumn(w, x)) - first;
}

// A lattice row read across at each pixel: its greens at the pixel's cell and the next, mixed by where the
// pixel lies between them. Its expression and overlayStage's are those the grain has always had, in loops
// of the same length: the compiler fuses and rounds them as before, so that the grain keeps its values.
KESTRUNE_ROW_STAGE void acrossStage(const RowWork& w, const float* __restrict left, const float* __restrict right,
                                    float* __restrict across, int from, int width) {
    for (int x = from; x < width; ++x) {
        const float qx = latticeColumn(w, x);
        const int ix = cellOf(qx);
        const float wx = qx - static_cast<float>(ix);
        across[x] = left[x] * (1 - wx) + right[x] * wx;
    }
}

KESTRUNE_ROW_STAGE void overlayStage(const RowWork& w, float* __restrict r, float* __restrict g,
                                     float* __restrict b, int width, float wy, const float* __restrict below,
                                     const float* __restrict above) {
    for (int x = 0; x < width; ++x) {
        const float grey = w.gain * (below[x] * (1 - wy) + above[x] * wy) + w.base;
        // Overlay with the grey as the source.
        const auto overlay = [grey](float c) {
            return c > 0.5f ? 1.0f - 2.0f * (1.0f - c) * (1.0f - grey) : 2.0f * c * grey;
        };
        r[x] = overlay(r[x]), g[x] = overlay(g[x]), b[x] = overlay(b[x]);
    }
}

// The lattice rows of the grain read across at each pixel, kept for the thread: neighbouring rows of
// pixels share their lattice rows, and the pixels' cells are the same for every row. `byStage`: read across
// by the stage's own loop alone, without the wide loops that give its values (for the checks that they do).
struct GrainRows {
    float inverseZoom = 0, offsetX = 0;
    int width = -1;
    bool byStage = false;
    int first = 0, columns = 0;
    std::vector<int> cells;
    std::vector<float> work;  // the lattice of a row, and its greens at each pixel's cell and the next
    std::vector<float> across[2];
    std::vector<float> weights;  // each pixel's weight of its cell (1 - wx), then of the next (wx)
    int row[2] = {0, 0};
    bool held[2] = {false, false};

    // Lattice row `iy` read across (see acrossStage); `keep`: a lattice row not to be replaced.
    const float* at(const RowWork& w, int iy, int keep) {
        for (int k = 0; k < 2; ++k)
            if (held[k] && row[k] == iy) return across[k].data();
        const int k = held[0] && row[0] == keep ? 1 : 0;
        constexpr int past = 32;  // read past the lattice's end by the permutes
        const auto n = static_cast<std::size_t>(width);
        float* lattice = work.data();
        float* left = lattice + columns + past;
        float* right = left + n;
        latticeRow(static_cast<std::uint32_t>(iy) * 0xd8163841u, first, columns, lattice);
        if (byStage) {
            spreadByPixel(cells.data(), lattice, 0, width, left, right);
            acrossStage(w, left, right, across[k].data(), 0, width);
        } else if (permutes() && w.inverseZoom <= 1) {
            // acrossStage's 512-bit loop straight from the lattice, with its weights; the last pixels that
            // leave fewer than 16 take the stage.
            const int whole = acrossByPermutes(cells.data(), lattice, weights.data(), weights.data() + n, width,
                                               across[k].data());
            spreadByPixel(cells.data(), lattice, whole, width, left, right);
            acrossStage(w, left, right, across[k].data(), whole, width);
        } else if (eights()) {
            acrossByEights(cells.data(), lattice, weights.data(), weights.data() + n, width, across[k].data());
        } else {
            spreadByPixel(cells.data(), lattice, 0, width, left, right);
            acrossStage(w, left, right, across[k].data(), 0, width);
        }
        row[k] = iy, held[k] = true;
        return across[k].data();
    }

    void fit(const RowWork& w, int width, bool byStage) {
        if (width == this->width && w.inverseZoom == inverseZoom && w.offsetX == offsetX &&
            byStage == this->byStage)
            return;
        inverseZoom = w.inverseZoom, offsetX = w.offsetX, this->width = width, this->byStage = byStage;
        first = cellOf(latticeColumn(w, 0));
        columns = cellOf(latticeColumn(w, width - 1)) - first + 2;
        constexpr int past = 32;
        const auto n = static_cast<std::size_t>(width);
        work.resize(static_cast<std::size_t>(columns + past) + 2 * n);
        cells.resize(n);
        pixelCells(w, first, cells.data(), width);
        for (auto& a : across) a.resize(n);
        held[0] = held[1] = false;
        // acrossStage's weights of each pixel's cell and of the next, as the stage works them out: its
        // mixes of ones and zeros.
        weights.resize(2 * n);
        std::vector<float> ones(n, 1.0f), zeros(n, 0.0f);
        acrossStage(w, ones.data(), zeros.data(), weights.data(), 0, width);
        acrossStage(w, zeros.data(), ones.data(), weights.data() + n, 0, width);
    }
};

// The grain of a row: the lattice rows below and above it read across at each pixel, and its weight
// between them.
struct GrainRow {
    const float* below;
    const float* above;
    float wy;
};

KESTRUNE_ROW_STAGE GrainRow grainRow(const RowWork& w, int width, float py, bool byStage = false) {
    // The lattice row is the same for the whole row.
    const float qy = py * w.inverseZoom - w.offsetY - 0.5f;
    const int iy = cellOf(qy);
    const float wy = qy - static_cast<float>(iy);
    thread_local GrainRows rows;
    rows.fit(w, width, byStage);
    const float* below = rows.at(w, iy, iy + 1);
    const float* above = rows.at(w, iy + 1, iy);
    return {below, above, wy};
}

void grainStage(const RowWork& w, float* r, float* g, float* b, int width, float py, bool byStage) {
    const GrainRow grain = grainRow(w, width, py, byStage);
    overlayStage(w, r, g, b, width, grain.wy, grain.below, grain.above);
}

// A row's three channels, kept for the thread.
struct Channels {
    float* r;
    float* g;
    float* b;
};

using gradeDecode::bytePermutes;
using gradeDecode::decodeBlock;
using gradeDecode::looked;
using gradeDecode::Table512;
using gradeDecode::TableBytes;
using gradeDecode::tableBytes;
using gradeOutput::curveCodes;
using gradeOutput::packed;
using gradeOutput::quickCodes;
using gradeOutput::Word;

// Rows worked on whole, 16 pixels at a time in registers from their codes to their codes (see
// gradeInRegisters), with the arithmetic of the stages' 512-bit loops (the same operations, fused as the
// compiler fuses those); the last pixels of a row that leave fewer than 16 take the stages themselves, as
// they did. These are the settings of those loops, held for a band of rows.
struct InRegisters {
    const RowWork& w;
    Table512 table;
    const float* tableValues;
    bool bytePlanes = false;  // whether the table is read by bytes (see decodeBlock)
    TableBytes bytes;
    // encodedStage
    __m512 sat, keep, contrast;
    // balanceStage
    __m512 m[9];
    // vignetteStage
    float dy2 = 0;
    const float* dx = nullptr;  // each column's distance from the centre (the same for every row)
    float* factors = nullptr;  // the row's factors (see vignetteRow)
    bool ordinaryRoots = false;  // whether the row's square distances all lie in 2^-100 … the largest float
    __m512 noIntensity;
    __m512 centreX, r0, span, intensity, noVignette;
    // overlayStage
    __m512 gain, base, wy, notWy;
};

// vectorRoots::sqrt for values known to lie in 2^-100 … the largest float: its steps without its check.
__attribute__((target("avx512f"), always_inline)) inline __m512 ordinaryRoots(__m512 a) {
    const __m512 y = _mm512_rsqrt14_ps(a);
    const __m512 s0 = _mm512_mul_ps(a, y), h0 = _mm512_mul_ps(y, _mm512_set1_ps(0.5f));
    const __m512 e = _mm512_fnmadd_ps(s0, h0, _mm512_set1_ps(0.5f));
    const __m512 s1 = _mm512_fmadd_ps(s0, e, s0), h1 = _mm512_fmadd_ps(h0, e, h0);
    return _mm512_fmadd_ps(_mm512_fnmadd_ps(s1, s1, a), h1, s1);
}

__attribute__((target("avx512f"), always_inline)) inline __m512 max0(__m512 v) {
    return _mm512_max_ps(_mm512_setzero_ps(), v);  // as std::max(v, 0.0f): a value that is not a number kept
}

__attribute__((target("avx512f"), always_inline)) inline __m512 decodedUnit(__m512 u) {
    __m512 hi = _mm512_fmadd_ps(_mm512_set1_ps(-0.08986435749f), u, _mm512_set1_ps(0.4773593406f));
    hi = _mm512_fmadd_ps(hi, u, _mm512_set1_ps(0.5875111396f));
    hi = _mm512_fmadd_ps(hi, u, _mm512_set1_ps(0.02381919682f));
    hi = _mm512_fmadd_ps(hi, u, _mm512_set1_ps(0.00117468042f));
    const __m512 lo = _mm512_mul_ps(u, _mm512_set1_ps(1.0f / 12.92f));
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(u, _mm512_set1_ps(0.04045f), _CMP_LE_OQ), hi, lo);
}

// encodedStage's mix of a value with its luma.
__attribute__((target("avx512f"), always_inline)) inline __m512 mixed(const InRegisters& k, __m512 v, __m512 luma) {
    const __m512 t = _mm512_fmadd_ps(luma, k.keep, _mm512_mul_ps(v, k.sat));
    return max0(_mm512_fmadd_ps(_mm512_add_ps(t, _mm512_set1_ps(-0.5f)), k.contrast, _mm512_set1_ps(0.5f)));
}

// overlayStage's overlay of a value with the grey, given twice the grey and twice 1 - grey: the stage doubles
// the value instead, which rounds the products the same (doubling is exact for values of graded pixels, far
// from the largest floats).
__attribute__((target("avx512f"), always_inline)) inline __m512 overlaid(__m512 v, __m512 twiceGrey,
                                                                         __m512 twiceNotGrey) {
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 light = _mm512_fnmadd_ps(_mm512_sub_ps(one, v), twiceNotGrey, one);
    const __m512 dark = _mm512_mul_ps(v, twiceGrey);
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, _mm512_set1_ps(0.5f), _CMP_GT_OQ), dark, light);
}

// decodeSRGBPositive<false>: values above 1 brought into range.
__attribute__((target("avx512f"), always_inline)) inline __m512 decodedOver(__m512 c) {
    const __mmask16 over1 = _mm512_cmp_ps_mask(c, _mm512_set1_ps(1.0f), _CMP_GT_OQ);
    const __m512 down = _mm512_fmadd_ps(_mm512_add_ps(c, _mm512_set1_ps(0.055f)), _mm512_set1_ps(0.25f),
                                        _mm512_set1_ps(-0.055f));
    const __m512 v = decodedUnit(_mm512_mask_blend_ps(over1, c, down));
    return _mm512_mask_mul_ps(v, over1, v, _mm512_set1_ps(27.85761802547597f));
}

// `n` groups of 16 pixels from pixel `x` on, their stages side by side so that the processor works on the
// groups together (the steps of one group depend on each other); `over` and `large`: those of the block of
// 64 (see encodedStage). `decoded`: the table's values of the pixels from `x` on, when already read.
// With `linear`, the graded values are left in the channels of `c` instead (the pixels are only read).
template <int n, bool linear = false>
__attribute__((target("avx512f"), always_inline)) inline void gradeGroups(const InRegisters& k, Word* pixels, int x,
                                                                         const GrainRow* grain, const Channels& c,
                                                                         bool& over, bool& large,
                                                                         const float* const* decoded = nullptr) {
    const RowWork& w = k.w;
    const __m512 one = _mm512_set1_ps(1.0f);
    __m512i p[n];
    __m512 r[n], g[n], b[n];
    #pragma GCC unroll 4
    for (int i = 0; i < n; ++i) p[i] = _mm512_loadu_si512(pixels + x + 16 * i);
    if (n == 4 && k.bytePlanes) {
        alignas(64) float block[3][64];
        decodeBlock(k.bytes, pixels + x, block);
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i)
            r[i] = _mm512_load_ps(block[0] + 16 * i), g[i] = _mm512_load_ps(block[1] + 16 * i),
            b[i] = _mm512_load_ps(block[2] + 16 * i);
    } else if (decoded) {
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i)
            r[i] = _mm512_loadu_ps(decoded[0] + 16 * i), g[i] = _mm512_loadu_ps(decoded[1] + 16 * i),
            b[i] = _mm512_loadu_ps(decoded[2] + 16 * i);
    } else {
        const __m512i byte = _mm512_set1_epi32(0xff);
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            r[i] = looked(k.table, _mm512_and_si512(p[i], byte));
            g[i] = looked(k.table, _mm512_and_si512(_mm512_srli_epi32(p[i], 8), byte));
            b[i] = looked(k.table, _mm512_and_si512(_mm512_srli_epi32(p[i], 16), byte));
        }
    }
    if (w.colour == 2) {
        if ((x & 63) == 0) over = large = false;
        __mmask16 above1 = 0;
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            const __m512 luma = _mm512_fmadd_ps(_mm512_set1_ps(0.0722f), b[i],
                                                _mm512_fmadd_ps(_mm512_set1_ps(0.2126f), r[i],
                                                                _mm512_mul_ps(_mm512_set1_ps(0.7152f), g[i])));
            r[i] = mixed(k, r[i], luma), g[i] = mixed(k, g[i], luma), b[i] = mixed(k, b[i], luma);
            above1 |= _mm512_cmp_ps_mask(r[i], one, _CMP_GT_OQ) | _mm512_cmp_ps_mask(g[i], one, _CMP_GT_OQ) |
                      _mm512_cmp_ps_mask(b[i], one, _CMP_GT_OQ);
        }
        if (above1 == 0) {
            #pragma GCC unroll 4
            for (int i = 0; i < n; ++i) r[i] = decodedUnit(r[i]), g[i] = decodedUnit(g[i]), b[i] = decodedUnit(b[i]);
        } else {
            // Values in 0 … 1 come out of decodedOver as out of decodedUnit.
            over = true;
            const __m512 big = _mm512_set1_ps(4.165f);
            #pragma GCC unroll 4
            for (int i = 0; i < n; ++i) {
                const bool groupLarge = (_mm512_cmp_ps_mask(r[i], big, _CMP_GT_OQ) |
                                         _mm512_cmp_ps_mask(g[i], big, _CMP_GT_OQ) |
                                         _mm512_cmp_ps_mask(b[i], big, _CMP_GT_OQ)) != 0;
                if (!groupLarge) {
                    r[i] = decodedOver(r[i]), g[i] = decodedOver(g[i]), b[i] = decodedOver(b[i]);
                    continue;
                }
                large = true;
                alignas(64) float v[3][16];
                _mm512_store_ps(v[0], r[i]), _mm512_store_ps(v[1], g[i]), _mm512_store_ps(v[2], b[i]);
                decodeOver(v[0], v[1], v[2], 16, true);
                r[i] = _mm512_load_ps(v[0]), g[i] = _mm512_load_ps(v[1]), b[i] = _mm512_load_ps(v[2]);
            }
        }
    }
    if (w.balanced) {
        const __m512* m = k.m;
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            const __m512 cr = r[i], cg = g[i], cb = b[i];
            r[i] = _mm512_fmadd_ps(m[2], cb, _mm512_fmadd_ps(m[0], cr, _mm512_mul_ps(m[1], cg)));
            g[i] = _mm512_fmadd_ps(m[5], cb, _mm512_fmadd_ps(m[3], cr, _mm512_mul_ps(m[4], cg)));
            b[i] = _mm512_fmadd_ps(m[8], cb, _mm512_fmadd_ps(m[6], cr, _mm512_mul_ps(m[7], cg)));
        }
    }
    if (w.vignette) {
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            const __m512 f = _mm512_loadu_ps(k.factors + x + 16 * i);
            r[i] = _mm512_mul_ps(r[i], f), g[i] = _mm512_mul_ps(g[i], f), b[i] = _mm512_mul_ps(b[i], f);
        }
    }
    if (grain) {
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            const int at = x + 16 * i;
            const __m512 mixedLattice = _mm512_fmadd_ps(_mm512_loadu_ps(grain->below + at), k.notWy,
                                                        _mm512_mul_ps(_mm512_loadu_ps(grain->above + at), k.wy));
            const __m512 grey = _mm512_fmadd_ps(mixedLattice, k.gain, k.base);
            const __m512 notGrey = _mm512_sub_ps(one, grey);
            const __m512 twiceGrey = _mm512_add_ps(grey, grey), twiceNotGrey = _mm512_add_ps(notGrey, notGrey);
            r[i] = overlaid(r[i], twiceGrey, twiceNotGrey), g[i] = overlaid(g[i], twiceGrey, twiceNotGrey);
            b[i] = overlaid(b[i], twiceGrey, twiceNotGrey);
        }
    }
    if constexpr (linear) {
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            const int at = x + 16 * i;
            _mm512_storeu_ps(c.r + at, r[i]), _mm512_storeu_ps(c.g + at, g[i]), _mm512_storeu_ps(c.b + at, b[i]);
        }
        return;
    }
    // The quick codes of all groups first, and the curve only where one of them is not sure.
    __m512i cr[n], cg[n], cb[n];
    __mmask16 sure[n][3];
    __mmask16 allSure = 0xffff;
    #pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
        cr[i] = quickCodes(r[i], sure[i][0]), cg[i] = quickCodes(g[i], sure[i][1]);
        cb[i] = quickCodes(b[i], sure[i][2]);
        allSure &= sure[i][0] & sure[i][1] & sure[i][2];
    }
    unsigned byCurve = 0;  // the groups with a value that is not a number: they take the curve's loop
    if (allSure != 0xffff) {
        #pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            __mmask16 kept = 0xffff;
            if (sure[i][0] != 0xffff) cr[i] = curveCodes(r[i], kept);
            if (sure[i][1] != 0xffff) cg[i] = curveCodes(g[i], kept);
            if (sure[i][2] != 0xffff) cb[i] = curveCodes(b[i], kept);
            if (kept != 0xffff) {
                const int at = x + 16 * i;
                _mm512_storeu_ps(c.r + at, r[i]), _mm512_storeu_ps(c.g + at, g[i]), _mm512_storeu_ps(c.b + at, b[i]);
                gradeOutput::byCurve(c.r + at, c.g + at, c.b + at, pixels + at, 16);
                byCurve |= 1u << i;
            }
        }
    }
    #pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
        if (!(byCurve & (1u << i))) _mm512_storeu_si512(pixels + x + 16 * i, packed(p[i], cr[i], cg[i], cb[i]));
    }
}

// vignetteStage's factors of the row's pixels up to the last whole group of 16 (`whole`), as its 512-bit loop
// works them out, into k.factors. The factor of a pixel is that of its mirror image across the centre (their
// distances from it are the same to the bit): those of the first half are worked out, the others copied.
// Inside the inner radius the factor is 1.
__attribute__((target("avx512f"))) void vignetteRow(const InRegisters& k, int width, int whole, float* factors) {
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 dy2 = _mm512_set1_ps(k.dy2);
    const int half = std::min(((width + 1) / 2 + 15) & ~15, whole);
    for (int x = 0; x < half; x += 16) {
        const __m512 dx = _mm512_loadu_ps(k.dx + x);
        const __m512 d2 = _mm512_fmadd_ps(dx, dx, dy2);
        if (_mm512_cmp_ps_mask(d2, k.noVignette, _CMP_NLE_UQ) == 0) {
            _mm512_storeu_ps(factors + x, one);
            continue;
        }
        const __m512 d = k.ordinaryRoots ? ordinaryRoots(d2) : vectorRoots::sqrt(d2);
        const __m512 s = _mm512_mul_ps(_mm512_sub_ps(d, k.r0), k.span);
        const __m512 curve = _mm512_mul_ps(
            _mm512_mul_ps(_mm512_mul_ps(s, s), _mm512_fnmadd_ps(s, _mm512_set1_ps(2.0f), _mm512_set1_ps(3.0f))),
            k.intensity);
        __m512 darkened = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(s, one, _CMP_GT_OQ), curve, k.intensity);
        darkened = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(s, _mm512_setzero_ps(), _CMP_LT_OQ), darkened,
                                        k.noIntensity);
        _mm512_storeu_ps(factors + x, max0(_mm512_sub_ps(one, darkened)));
    }
    const __m512i reversed = _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    for (int x = half; x < whole; x += 16)
        _mm512_storeu_ps(factors + x, _mm512_permutexvar_ps(reversed, _mm512_loadu_ps(factors + width - 16 - x)));
}

// With `linear`, the row's graded values go into the channels of `c` (see gradeGroups).
template <bool linear>
__attribute__((target("avx512f"))) void gradeInRegisters(const InRegisters& k, Word* pixels, int width, float py,
                                                         const GrainRow* grain, const Channels& c) {
    const RowWork& w = k.w;
    bool over = false, large = false;
    const int whole = width & ~15;
    int x = 0;
    for (; x + 64 <= whole; x += 64) gradeGroups<4, linear>(k, pixels, x, grain, c, over, large);
    if (x == width) return;
    // The pixels past the last whole block of 64: read by byte permutes from a copy.
    alignas(64) float block[3][64];
    const int rest = width - x;
    if (k.bytePlanes) {
        Word part[64] = {};
        std::memcpy(part, pixels + x, sizeof(Word) * static_cast<std::size_t>(rest));
        decodeBlock(k.bytes, part, block);
    }
    for (; x < whole; x += 16) {
        const int at = x & 63;
        const float* decoded[3] = {block[0] + at, block[1] + at, block[2] + at};
        gradeGroups<1, linear>(k, pixels, x, grain, c, over, large, k.bytePlanes ? decoded : nullptr);
    }
    if (whole == width) return;
    const int n = width - whole;
    if (k.bytePlanes) {
        const int at = whole & 63;
        std::memcpy(c.r + whole, block[0] + at, sizeof(float) * static_cast<std::size_t>(n));
        std::memcpy(c.g + whole, block[1] + at, sizeof(float) * static_cast<std::size_t>(n));
        std::memcpy(c.b + whole, block[2] + at, sizeof(float) * static_cast<std::size_t>(n));
    } else {
        gradeDecode::byPixel(k.tableValues, pixels, c.r, c.g, c.b, whole, width);
    }
    if (w.colour == 2) {
        if ((whole & 63) == 0) over = large = false;
        encodedTail(w, c.r + whole, c.g + whole, c.b + whole, n, over, large);
    }
    if (w.balanced) balanceStage(w, c.r + whole, c.g + whole, c.b + whole, n);
    if (w.vignette) vignetteStage(w, c.r, c.g, c.b, whole, width, py);
    if (grain) overlayStage(w, c.r + whole, c.g + whole, c.b + whole, n, grain->wy, grain->below + whole, grain->above + whole);
    if (!linear) gradeOutput::byCurve(c.r + whole, c.g + whole, c.b + whole, pixels + whole, n);
}

__attribute__((target("avx512f"))) InRegisters inRegisters(const RowWork& w, const float* table) {
    InRegisters k{w};
    for (int i = 0; i < 16; ++i) k.table.part[i] = _mm512_loadu_ps(table + 16 * i);
    k.bytePlanes = bytePermutes();
    if (k.bytePlanes) k.bytes = tableBytes(table);
    k.tableValues = table;
    k.sat = _mm512_set1_ps(w.saturation), k.keep = _mm512_set1_ps(1 - w.saturation);
    k.contrast = _mm512_set1_ps(w.contrast);
    for (int i = 0; i < 9; ++i) k.m[i] = _mm512_set1_ps(w.m[i]);
    k.centreX = _mm512_set1_ps(w.centreX), k.r0 = _mm512_set1_ps(w.r0);
    k.span = _mm512_set1_ps(1.0f / (w.r1 - w.r0));
    k.intensity = _mm512_set1_ps(w.intensity), k.noVignette = _mm512_set1_ps(w.inside);
    k.noIntensity = _mm512_set1_ps(w.intensity * 0.0f);  // as vignetteStage takes it where s < 0
    k.gain = _mm512_set1_ps(w.gain), k.base = _mm512_set1_ps(w.base);
    return k;
}

// What a row takes beyond the settings of its band: the columns' distances from the centre (the same for every
// row of a width) and the vignette's factors and the grain's lattice rows of the row.
__attribute__((target("avx512f"))) void fitColumns(InRegisters& k, int width) {
    thread_local std::vector<float> columns, factors;
    thread_local int columnsWidth = -1;
    thread_local float columnsCentre = 0;
    const RowWork& w = k.w;
    if (!w.vignette) return;
    if (columnsWidth != width || columnsCentre != w.centreX) {
        columns.resize(static_cast<std::size_t>(width + 15) & ~std::size_t{15});
        factors.resize(columns.size());
        const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        for (int x = 0; x < width; x += 16) {
            const __m512 column = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(x), lanes));
            _mm512_storeu_ps(columns.data() + x, _mm512_sub_ps(_mm512_add_ps(column, _mm512_set1_ps(0.5f)), k.centreX));
        }
        columnsWidth = width, columnsCentre = w.centreX;
    }
    k.factors = factors.data();
    k.dx = columns.data();
}

template <bool linear>
__attribute__((target("avx512f"))) void gradeRowInRegisters(InRegisters& k, Word* p, int width, int height, int row,
                                                            const Channels& c) {
    const RowWork& w = k.w;
    const float py = static_cast<float>(height - row) - 0.5f;
    if (w.vignette) {
        const float dy = py - w.centreY;
        k.dy2 = dy * dy;
        const float farthest = std::max(std::fabs(k.dx[0]), std::fabs(k.dx[width - 1]));
        k.ordinaryRoots = k.dy2 >= 0x1p-100f && std::isfinite(std::fma(farthest, farthest, k.dy2)) &&
                          std::isfinite(farthest * farthest + k.dy2);
        vignetteRow(k, width, width & ~15, k.factors);
    }
    GrainRow grain{};
    if (w.grain) {
        grain = grainRow(w, width, py);
        k.wy = _mm512_set1_ps(grain.wy), k.notWy = _mm512_set1_ps(1 - grain.wy);
    }
    gradeInRegisters<linear>(k, p, width, py, w.grain ? &grain : nullptr, c);
}

__attribute__((target("avx512f"))) void gradeRowsInRegisters(const RowWork& w, const float* table, std::uint8_t* rows,
                                                             std::size_t stride, int width, int height, int rowFrom,
                                                             int rowTo, const Channels& c) {
    InRegisters k = inRegisters(w, table);
    fitColumns(k, width);
    for (int row = rowFrom; row < rowTo; ++row) {
        auto* p = reinterpret_cast<Word*>(rows + static_cast<std::size_t>(row - rowFrom) * stride);
        gradeRowInRegisters<false>(k, p, width, height, row, c);
    }
}

// One row's graded values in linear light (the pixels are only read).
__attribute__((target("avx512f"))) void gradeLinearInRegisters(const RowWork& w, const float* table,
                                                               const std::uint8_t* pixels, int width, int height,
                                                               int row, const Channels& c) {
    InRegisters k = inRegisters(w, table);
    fitColumns(k, width);
    gradeRowInRegisters<true>(k, reinterpret_cast<Word*>(const_cast<std::uint8_t*>(pixels)), width, height, row, c);
}

// Rows worked on 8 pixels at a time in 256-bit registers where the processor has them but not 512-bit ones:
// from the table's values to the values the output takes in one pass, the stages' arithmetic in their order
// and without fused multiply-adds (their 256-bit loops have none), so that every value comes out to the bit
// as the stages give it. The last pixels of a row that leave fewer than 8 take the stages themselves.
#define KESTRUNE_EIGHTS __attribute__((target("avx2")))
#define KESTRUNE_EIGHTS_INLINE __attribute__((target("avx2"), always_inline)) inline

// The settings of the stages, held for a row.
struct InEights {
    __m256 sat, keep, contrast;  // encodedStage
    __m256 m[9];  // balanceStage
    __m256 gain, base, wy, notWy;  // overlayStage
};

KESTRUNE_EIGHTS_INLINE __m256 add8(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
KESTRUNE_EIGHTS_INLINE __m256 sub8(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
KESTRUNE_EIGHTS_INLINE __m256 mul8(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
KESTRUNE_EIGHTS_INLINE __m256 all8(float v) { return _mm256_set1_ps(v); }
// As std::max(v, 0.0f) and std::min(v, 1.0f): a value that is not a number kept.
KESTRUNE_EIGHTS_INLINE __m256 atLeast0(__m256 v) { return _mm256_max_ps(_mm256_setzero_ps(), v); }
KESTRUNE_EIGHTS_INLINE __m256 atMost1(__m256 v) { return _mm256_min_ps(all8(1.0f), v); }

// decodeSRGBUnit.
KESTRUNE_EIGHTS_INLINE __m256 unitDecoded(__m256 u) {
    __m256 hi = add8(mul8(all8(-0.08986435749f), u), all8(0.4773593406f));
    hi = add8(mul8(hi, u), all8(0.5875111396f));
    hi = add8(mul8(hi, u), all8(0.02381919682f));
    hi = add8(mul8(hi, u), all8(0.00117468042f));
    const __m256 lo = mul8(u, all8(1.0f / 12.92f));
    return _mm256_blendv_ps(hi, lo, _mm256_cmp_ps(u, all8(0.04045f), _CMP_LE_OQ));
}

// decodeSRGBPositive<false>: values above 1 brought into range (values in 0 … 1 come out as unitDecoded's).
KESTRUNE_EIGHTS_INLINE __m256 overDecoded(__m256 c) {
    const __m256 over1 = _mm256_cmp_ps(c, all8(1.0f), _CMP_GT_OQ);
    const __m256 down =
        sub8(mul8(_mm256_min_ps(all8(67.52f), add8(c, all8(0.055f))), all8(0.25f)), all8(0.055f));
    const __m256 up = _mm256_blendv_ps(all8(1.0f), all8(27.85761802547597f), over1);
    return mul8(unitDecoded(_mm256_blendv_ps(c, down, over1)), up);
}

// encodedStage's mix of a value with its luma.
KESTRUNE_EIGHTS_INLINE __m256 mixed8(const InEights& k, __m256 v, __m256 luma) {
    const __m256 t = add8(mul8(luma, k.keep), mul8(v, k.sat));
    return atLeast0(add8(mul8(sub8(t, all8(0.5f)), k.contrast), all8(0.5f)));
}

// overlayStage's overlay of a value with the grey (`notGrey`: 1 - grey).
KESTRUNE_EIGHTS_INLINE __m256 overlaid8(__m256 v, __m256 grey, __m256 notGrey) {
    const __m256 one = all8(1.0f), two = all8(2.0f);
    const __m256 light = sub8(one, mul8(mul8(two, sub8(one, v)), notGrey));
    const __m256 dark = mul8(mul8(two, v), grey);
    return _mm256_blendv_ps(dark, light, _mm256_cmp_ps(v, all8(0.5f), _CMP_GT_OQ));
}

KESTRUNE_EIGHTS_INLINE bool anyAbove(__m256 r, __m256 g, __m256 b, __m256 limit) {
    const __m256 r1 = _mm256_cmp_ps(r, limit, _CMP_GT_OQ), g1 = _mm256_cmp_ps(g, limit, _CMP_GT_OQ);
    return _mm256_movemask_ps(_mm256_or_ps(_mm256_or_ps(r1, g1), _mm256_cmp_ps(b, limit, _CMP_GT_OQ))) != 0;
}

// vignetteStage's factors of a row's pixels (the row's centre at `py`), as the stage works them out: those of
// its first half, each the factor of its mirror image across the centre (their distances from it are the
// same to the bit); inside the inner radius 1.
KESTRUNE_EIGHTS const float* vignetteFactors(const RowWork& w, int width, float py) {
    thread_local std::vector<float> factors;
    factors.resize(static_cast<std::size_t>(width));
    const float dy = py - w.centreY;
    const float dy2 = dy * dy;
    const float span = 1.0f / (w.r1 - w.r0);
    const auto factorOf = [&w, span](float d2) {
        const float d = std::sqrt(d2);
        const float s = std::min(std::max((d - w.r0) * span, 0.0f), 1.0f);
        return std::max(1.0f - w.intensity * (s * s * (3.0f - 2.0f * s)), 0.0f);
    };
    const int half = (width + 1) / 2;
    const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 inside = all8(w.inside), spans = all8(span), r0 = all8(w.r0), intensity = all8(w.intensity);
    int x = 0;
    for (; x + 8 <= half; x += 8) {
        const __m256 column = add8(all8(static_cast<float>(x)), lanes);  // exact for any row of pixels
        const __m256 dx = sub8(add8(column, all8(0.5f)), all8(w.centreX));
        const __m256 d2 = add8(mul8(dx, dx), all8(dy2));
        if (_mm256_movemask_ps(_mm256_cmp_ps(d2, inside, _CMP_NLE_UQ)) == 0) {
            _mm256_storeu_ps(factors.data() + x, all8(1.0f));
            continue;
        }
        const __m256 s = atMost1(atLeast0(mul8(sub8(_mm256_sqrt_ps(d2), r0), spans)));
        const __m256 curve = mul8(mul8(s, s), sub8(all8(3.0f), mul8(all8(2.0f), s)));
        _mm256_storeu_ps(factors.data() + x, atLeast0(sub8(all8(1.0f), mul8(intensity, curve))));
    }
    for (; x < half; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - w.centreX;
        factors[static_cast<std::size_t>(x)] = factorOf(dx * dx + dy2);
    }
    for (; x < width; ++x) factors[static_cast<std::size_t>(x)] = factors[static_cast<std::size_t>(width - 1 - x)];
    return factors.data();
}

// The grade's steps after the table (see gradeRow) on row `py`'s values in the channels of `c`, in place.
KESTRUNE_EIGHTS void gradeRowByEights(const RowWork& w, const Channels& c, int width, float py) {
    InEights k{};
    k.sat = all8(w.saturation), k.keep = all8(1 - w.saturation), k.contrast = all8(w.contrast);
    for (int i = 0; i < 9; ++i) k.m[i] = all8(w.m[i]);
    const float* factors = w.vignette ? vignetteFactors(w, width, py) : nullptr;
    GrainRow grain{};
    if (w.grain) {
        grain = grainRow(w, width, py);
        k.gain = all8(w.gain), k.base = all8(w.base), k.wy = all8(grain.wy), k.notWy = all8(1 - grain.wy);
    }
    const __m256 one = all8(1.0f), big = all8(4.165f);
    const int whole = width & ~7;
    for (int x = 0; x < whole; x += 8) {
        __m256 r = _mm256_loadu_ps(c.r + x), g = _mm256_loadu_ps(c.g + x), b = _mm256_loadu_ps(c.b + x);
        if (w.colour == 2) {
            const __m256 luma =
                add8(add8(mul8(all8(0.2126f), r), mul8(all8(0.7152f), g)), mul8(all8(0.0722f), b));
            r = mixed8(k, r, luma), g = mixed8(k, g, luma), b = mixed8(k, b, luma);
            if (!anyAbove(r, g, b, one)) {
                r = unitDecoded(r), g = unitDecoded(g), b = unitDecoded(b);
            } else if (!anyAbove(r, g, b, big)) {
                r = overDecoded(r), g = overDecoded(g), b = overDecoded(b);
            } else {
                // The largest values: the stage's own loop (its choice of curve for a block gives every
                // value the same).
                _mm256_storeu_ps(c.r + x, r), _mm256_storeu_ps(c.g + x, g), _mm256_storeu_ps(c.b + x, b);
                decodeOver(c.r + x, c.g + x, c.b + x, 8, true);
                r = _mm256_loadu_ps(c.r + x), g = _mm256_loadu_ps(c.g + x), b = _mm256_loadu_ps(c.b + x);
            }
        }
        if (w.balanced) {
            const __m256 cr = r, cg = g, cb = b;
            r = add8(add8(mul8(k.m[0], cr), mul8(k.m[1], cg)), mul8(k.m[2], cb));
            g = add8(add8(mul8(k.m[3], cr), mul8(k.m[4], cg)), mul8(k.m[5], cb));
            b = add8(add8(mul8(k.m[6], cr), mul8(k.m[7], cg)), mul8(k.m[8], cb));
        }
        if (factors) {
            const __m256 f = _mm256_loadu_ps(factors + x);
            r = mul8(r, f), g = mul8(g, f), b = mul8(b, f);
        }
        if (w.grain) {
            const __m256 lattice = add8(mul8(_mm256_loadu_ps(grain.below + x), k.notWy),
                                        mul8(_mm256_loadu_ps(grain.above + x), k.wy));
            const __m256 grey = add8(mul8(k.gain, lattice), k.base);
            const __m256 notGrey = sub8(one, grey);
            r = overlaid8(r, grey, notGrey), g = overlaid8(g, grey, notGrey), b = overlaid8(b, grey, notGrey);
        }
        _mm256_storeu_ps(c.r + x, r), _mm256_storeu_ps(c.g + x, g), _mm256_storeu_ps(c.b + x, b);
    }
    if (whole == width) return;
    const int n = width - whole;
    if (w.colour == 2) encodedStage(w, c.r + whole, c.g + whole, c.b + whole, n);
    if (w.balanced) balanceStage(w, c.r + whole, c.g + whole, c.b + whole, n);
    if (w.vignette) vignetteStage(w, c.r, c.g, c.b, whole, width, py);
    if (w.grain)
        overlayStage(w, c.r + whole, c.g + whole, c.b + whole, n, grain.wy, grain.below + whole, grain.above + whole);
}

// The grade's colour steps after the table (or after linearStage), then its finish at the row's centre `py`.
void colourRow(const RowWork& w, float* r, float* g, float* b, int width) {
    if (w.colour == 2) encodedStage(w, r, g, b, width);
    if (w.balanced) balanceStage(w, r, g, b, width);
}

void finishRow(const RowWork& w, float* r, float* g, float* b, int width, float py, bool byStages = false) {
    if (w.vignette) vignetteStage(w, r, g, b, 0, width, py);
    if (w.grain) grainStage(w, r, g, b, width, py, byStages);
}

// The grade's steps (without the 8-bit output); `byStages`: the grain's lattice read across by the stage's
// own loop (see GrainRows).
void gradeRow(const RowWork& w, float* r, float* g, float* b, int width, float py, bool byStages = false) {
    colourRow(w, r, g, b, width);
    finishRow(w, r, g, b, width, py, byStages);
}

// What the table does to a code's linear value, for linear values of any kind (read between pixels, say):
// the exposure, and with an encoded colour step the sRGB encoding.
KESTRUNE_ROW_STAGE void linearStage(const RowWork& w, float* __restrict r, float* __restrict g,
                                    float* __restrict b, int width) {
    const float k = w.exposure;
    if (w.colour == 2 && k <= 1) {
        // Values read from 8-bit pixels lie in 0 … 1: the curve's other ranges are not needed.
        const auto encoded = [](float l) { return (encodeSRGBUnit(std::fabs(l)) + 0.055f) - 0.055f; };
        for (int x = 0; x < width; ++x)
            r[x] = encoded(r[x] * k), g[x] = encoded(g[x] * k), b[x] = encoded(b[x] * k);
    } else if (w.colour == 2) {
        for (int x = 0; x < width; ++x)
            r[x] = encodeSRGB(r[x] * k), g[x] = encodeSRGB(g[x] * k), b[x] = encodeSRGB(b[x] * k);
    } else if (k != 1) {
        for (int x = 0; x < width; ++x) r[x] *= k, g[x] *= k, b[x] *= k;
    }
}

Channels rowChannels(int width) {
    thread_local std::vector<float> channels;
    const auto n = static_cast<std::size_t>(width);
    channels.resize(3 * n);
    return {channels.data(), channels.data() + n, channels.data() + 2 * n};
}

bool drawn(const std::optional<double>& knob) { return knob && std::isfinite(*knob) && *knob > 0; }

std::optional<double> finiteKnob(const std::optional<double>& knob) {
    if (knob && std::isfinite(*knob)) return knob;
    return std::nullopt;
}

}  // namespace

bool CpuGrade::covers(const edit::Grade& grade) {
    if (grade.duotone && grade.duotone->size() == 2) return false;
    for (const auto* knob : {&grade.tintAmount, &grade.fade, &grade.blur, &grade.sharpen, &grade.bloom,
                             &grade.halation, &grade.chroma})
        if (drawn(*knob)) return false;
    return true;
}

std::optional<CpuGrade> CpuGrade::of(const edit::Grade& grade) {
    if (!covers(grade)) return std::nullopt;
    CpuGrade g;
    const auto ev = finiteKnob(grade.exposure);
    const auto contrast = finiteKnob(grade.contrast);
    const auto saturation = finiteKnob(grade.saturation);
    const double temperature = finiteKnob(grade.temperature).value_or(0);
    const double tint = finiteKnob(grade.tint).value_or(0);
    g.balanced_ = temperature != 0 || tint != 0;
    if (g.balanced_) {
        const auto m = gradeKernels::whiteBalanceMatrix(6500, 0, 6500 + 2500 * temperature, 60 * tint);
        for (std::size_t i = 0; i < 9; ++i) g.balance_[i] = static_cast<float>(m[i]);
    }
    // With contrast or saturation the exposure is applied before encoding; without, as a factor.
    const float k = static_cast<float>(std::exp2(ev.value_or(0)));
    const bool exposed = ev && *ev != 0;
    if (contrast || saturation) {
        g.colour_ = Colour::encoded;
        g.saturation_ = static_cast<float>(saturation.value_or(1));
        g.contrast_ = static_cast<float>(contrast.value_or(1));
    } else if (exposed || g.balanced_) {
        g.colour_ = Colour::linear;
    }
    g.exposure_ = exposed || g.colour_ == Colour::encoded ? k : 1.0f;
    for (int code = 0; code < 256; ++code) {
        const float linear = decode709Unit(static_cast<float>(code) / 255.0f);
        const float exposedLinear = exposed || g.colour_ == Colour::encoded ? linear * k : linear;
        g.table_[static_cast<std::size_t>(code)] =
            g.colour_ == Colour::encoded ? encodeSRGB(exposedLinear) : exposedLinear;
    }
    return g;
}

CpuGrade CpuGrade::withFinish(double vignette, double grain, double t, double scale) const {
    CpuGrade g = *this;
    g.vignette_ = std::isfinite(vignette) && vignette > 0;
    g.vignetteIntensity_ = g.vignette_ ? static_cast<float>(1.1 * vignette) : 0.0f;
    g.grain_ = std::isfinite(grain) && grain > 0;
    if (g.grain_) {
        const double n = std::round(30 * (std::isfinite(t) ? t : 0.0));
        const double r1 = TransitionFilters::lookHash(n);
        const double r2 = TransitionFilters::lookHash(n + 7);
        g.grainOffsetX_ = static_cast<float>((2 * r1 - 1) * 900);
        g.grainOffsetY_ = static_cast<float>((2 * r2 - 1) * 900);
        g.grainZoom_ = static_cast<float>(std::max(1.0, 1.6 * (std::isfinite(scale) ? scale : 1.0)));
        g.grainBase_ = static_cast<float>(0.5 - 0.3 * grain);
        g.grainGain_ = static_cast<float>(0.6 * grain);
    }
    return g;
}

bool CpuGrade::isIdentity() const { return colour_ == Colour::none && !balanced_ && !vignette_ && !grain_; }

CpuGrade::RowWork CpuGrade::rowWork(int width, int height) const {
    RowWork w;
    w.colour = static_cast<int>(colour_);
    w.exposure = exposure_;
    w.saturation = saturation_, w.contrast = contrast_;
    w.balanced = balanced_;
    std::copy(balance_.begin(), balance_.end(), w.m);
    w.vignette = vignette_;
    if (vignette_) {
        const double radius = 0.42 * std::hypot(width, height);
        w.centreX = static_cast<float>(width / 2.0), w.centreY = static_cast<float>(height / 2.0);
        w.r0 = static_cast<float>(radius * 0.4);
        w.r1 = static_cast<float>(std::max(radius * 1.6, radius * 0.4 + 1e-3));
        w.intensity = vignetteIntensity_;
        float inside = w.r0 * w.r0;
        while (inside > 0 && std::sqrt(inside) > w.r0) inside = std::nextafter(inside, 0.0f);
        while (std::sqrt(std::nextafter(inside, INFINITY)) <= w.r0) inside = std::nextafter(inside, INFINITY);
        w.inside = inside;
    }
    w.grain = grain_;
    if (grain_) {
        w.inverseZoom = 1.0f / grainZoom_;
        w.offsetX = grainOffsetX_, w.offsetY = grainOffsetY_;
        w.base = grainBase_, w.gain = grainGain_;
    }
    return w;
}

void CpuGrade::apply(std::uint8_t* rows, std::size_t stride, int width, int height, int rowFrom, int rowTo) const {
    if (isIdentity() || width <= 0 || rowTo <= rowFrom) return;
    const RowWork w = rowWork(width, height);
    const Channels c = rowChannels(width);
    if (permutes()) {
        gradeRowsInRegisters(w, table_.data(), rows, stride, width, height, rowFrom, rowTo, c);
        return;
    }
    const bool byEights = eights();
    for (int row = rowFrom; row < rowTo; ++row) {
        auto* p = reinterpret_cast<Word*>(rows + static_cast<std::size_t>(row - rowFrom) * stride);
        // Without a colour step the table is the decoding alone.
        const float py = static_cast<float>(height - row) - 0.5f;
        gradeDecode::decode(table_.data(), p, c.r, c.g, c.b, width);
        if (byEights)
            gradeRowByEights(w, c, width, py);
        else
            gradeRow(w, c.r, c.g, c.b, width, py);
        gradeOutput::output(c.r, c.g, c.b, p, width);
    }
}

bool CpuGrade::takesEights() { return eights(); }

void CpuGrade::applyByStages(std::uint8_t* rows, std::size_t stride, int width, int height, int rowFrom,
                             int rowTo) const {
    if (isIdentity() || width <= 0 || rowTo <= rowFrom) return;
    const RowWork w = rowWork(width, height);
    const Channels c = rowChannels(width);
    for (int row = rowFrom; row < rowTo; ++row) {
        auto* p = reinterpret_cast<Word*>(rows + static_cast<std::size_t>(row - rowFrom) * stride);
        gradeDecode::decode(table_.data(), p, c.r, c.g, c.b, width);
        gradeRow(w, c.r, c.g, c.b, width, static_cast<float>(height - row) - 0.5f, true);
        gradeOutput::output(c.r, c.g, c.b, p, width);
    }
}

void CpuGrade::applyLinear(const std::uint8_t* pixels, int width, int height, int row, float* r, float* g,
                           float* b) const {
    if (width <= 0) return;
    const RowWork w = rowWork(width, height);
    if (permutes()) return gradeLinearInRegisters(w, table_.data(), pixels, width, height, row, {r, g, b});
    const float py = static_cast<float>(height - row) - 0.5f;
    gradeDecode::decode(table_.data(), reinterpret_cast<const Word*>(pixels), r, g, b, width);
    if (eights())
        gradeRowByEights(w, {r, g, b}, width, py);
    else
        gradeRow(w, r, g, b, width, py);
}

void CpuGrade::decode(const std::uint8_t* pixels, int width, float* r, float* g, float* b) {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int code = 0; code < 256; ++code)
            t[static_cast<std::size_t>(code)] = decode709Unit(static_cast<float>(code) / 255.0f);
        return t;
    }();
    if (width > 0) gradeDecode::decode(table.data(), reinterpret_cast<const Word*>(pixels), r, g, b, width);
}

void CpuGrade::colour(float* r, float* g, float* b, int width) const {
    if (width <= 0) return;
    const RowWork w = rowWork(width, 1);  // its finish is not drawn here
    linearStage(w, r, g, b, width);
    colourRow(w, r, g, b, width);
}

void CpuGrade::finish(float* r, float* g, float* b, int width, int height, int row) const {
    if (width <= 0 || !(vignette_ || grain_)) return;
    finishRow(rowWork(width, height), r, g, b, width, static_cast<float>(height - row) - 0.5f);
}

void CpuGrade::output(const float* r, const float* g, const float* b, std::uint8_t* pixels, int width) {
    if (width > 0) gradeOutput::output(r, g, b, reinterpret_cast<Word*>(pixels), width);
}

}  // namespace kestrune
