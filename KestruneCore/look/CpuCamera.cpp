#include "KestruneCore/look/CpuCamera.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/media/VectorWidth.h"

namespace kestrune {

namespace {

#define KESTRUNE_ROW_LOOP __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

// Where a frame coordinate `p` (a pixel centre) reads along an axis of `size` pixels under the map
// a·p + t: held inside the edge pixels' centres, then between the pixel below it and the next one.
struct Between {
    int low = 0, high = 0;
    float weight = 0;
};

Between between(float a, float t, float p, int size) {
    const float q = std::min(std::max(a * p + t, 0.5f), static_cast<float>(size) - 0.5f) - 0.5f;
    const float i = std::floor(q);
    const int k = std::clamp(static_cast<int>(i), 0, size - 1);
    return {k, std::min(k + 1, size - 1), q - i};
}

// One picture row's linear values read at the frame's columns: `row` holds the picture's columns from
// the first one read on.
KESTRUNE_ROW_LOOP void resampleColumns(const float* __restrict row, const int* __restrict c0,
                                       const int* __restrict c1, const float* __restrict w, float* __restrict out,
                                       int width) {
    for (int x = 0; x < width; ++x) {
        const float low = row[c0[x]], high = row[c1[x]];
        out[x] = low + w[x] * (high - low);
    }
}

// The same with 16 frame columns at a time picked out of the 32 picture columns from the group's first one
// read on (`bases`, one a group), which hold every column the group reads (see CpuCamera::of). The mix is
// the fused one that the loop above gives in its 512-bit steps; the last width % 16 columns are that
// loop's, whose steps there round the mix apart. `row` has room for 32 values from every base.
__attribute__((target("avx512f"))) void resampleByPermutes(const float* __restrict row,
                                                           const int* __restrict c0, const int* __restrict c1,
                                                           const int* __restrict bases,
                                                           const float* __restrict w, float* __restrict out,
                                                           int width) {
    const int whole = width & ~15;
    for (int x = 0; x < whole; x += 16) {
        const int base = bases[x / 16];
        const __m512i first = _mm512_set1_epi32(base);
        const __m512 v0 = _mm512_loadu_ps(row + base), v1 = _mm512_loadu_ps(row + base + 16);
        const __m512 low =
            _mm512_permutex2var_ps(v0, _mm512_sub_epi32(_mm512_loadu_si512(c0 + x), first), v1);
        const __m512 high =
            _mm512_permutex2var_ps(v0, _mm512_sub_epi32(_mm512_loadu_si512(c1 + x), first), v1);
        _mm512_storeu_ps(out + x, _mm512_fmadd_ps(_mm512_sub_ps(high, low), _mm512_loadu_ps(w + x), low));
    }
    resampleColumns(row, c0 + whole, c1 + whole, w + whole, out + whole, width - whole);
}

bool permutes() {
    static const bool p = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    return p;
}

KESTRUNE_ROW_LOOP void mixRows(const float* __restrict below, const float* __restrict above, float weight,
                               float* __restrict out, int width) {
    for (int x = 0; x < width; ++x) out[x] = below[x] + weight * (above[x] - below[x]);
}

}  // namespace

std::optional<CpuCamera> CpuCamera::of(const CameraMove& move, int width, int height) {
    if (width <= 0 || height <= 0 || move.isIdentity()) return std::nullopt;
    for (double v : {move.zoom, move.x, move.y, move.rot, move.focusX, move.focusY})
        if (!std::isfinite(v)) return std::nullopt;
    if (move.zoom < 1 || move.rot != 0) return std::nullopt;
    const ImageRect canvas{0, 0, static_cast<double>(width), static_cast<double>(height)};
    const ImageTransform forward = move.transform(canvas, true);
    if (!forward.isInvertible()) return std::nullopt;
    const ImageTransform m = forward.inverted();
    if (m.b != 0 || m.c != 0 || !(m.a > 0) || !(m.d > 0)) return std::nullopt;
    CpuCamera c;
    c.width_ = width, c.height_ = height;
    c.a_ = static_cast<float>(m.a), c.d_ = static_cast<float>(m.d);
    c.tx_ = static_cast<float>(m.tx), c.ty_ = static_cast<float>(m.ty);
    const auto n = static_cast<std::size_t>(width);
    c.column0_.resize(n), c.column1_.resize(n), c.columnWeight_.resize(n);
    c.firstColumn_ = width, c.lastColumn_ = 0;
    for (int x = 0; x < width; ++x) {
        const Between b = between(c.a_, c.tx_, static_cast<float>(x) + 0.5f, width);
        c.firstColumn_ = std::min(c.firstColumn_, b.low);
        c.lastColumn_ = std::max(c.lastColumn_, b.high + 1);
        const auto at = static_cast<std::size_t>(x);
        c.column0_[at] = b.low, c.column1_[at] = b.high, c.columnWeight_[at] = b.weight;
    }
    for (std::size_t at = 0; at < n; ++at) c.column0_[at] -= c.firstColumn_, c.column1_[at] -= c.firstColumn_;
    // Each group of 16 frame columns reads the 32 picture columns from its first one on when they hold
    // every column it reads (a zoom of 1 or more moves less than a column a column).
    c.groupBase_.clear();
    for (std::size_t x = 0; x + 16 <= n && permutes(); x += 16) {
        const auto [low, high] =
            std::minmax_element(c.column0_.begin() + static_cast<std::ptrdiff_t>(x),
                                c.column0_.begin() + static_cast<std::ptrdiff_t>(x + 16));
        const int highest = *std::max_element(c.column1_.begin() + static_cast<std::ptrdiff_t>(x),
                                              c.column1_.begin() + static_cast<std::ptrdiff_t>(x + 16));
        if (std::max(*high, highest) - *low >= 32) {
            c.groupBase_.clear();
            break;
        }
        c.groupBase_.push_back(*low);
    }
    return c;
}

CpuCamera::Row CpuCamera::rowOf(int row) const {
    // Image space has y up: the frame row's centre, and the picture rows counted from the bottom.
    const Between b = between(d_, ty_, static_cast<float>(height_ - row) - 0.5f, height_);
    return {height_ - 1 - b.low, height_ - 1 - b.high, b.weight};
}

CpuCamera::Rows CpuCamera::sourceRows(int top, int bottom) const {
    if (bottom <= top) return {};
    const Row first = rowOf(top), last = rowOf(bottom - 1);
    const int lowest = std::min({first.below, first.above, last.below, last.above});
    const int highest = std::max({first.below, first.above, last.below, last.above});
    return {lowest - lowest % 2, std::min(highest + 1 + (highest + 1) % 2, height_)};
}

void CpuCamera::sample(const std::uint8_t* rows, std::size_t stride, Rows source, int top, int bottom, float* r,
                       float* g, float* b) const {
    const int count = source.last - source.first;
    if (bottom <= top || count <= 0) return;
    const auto n = static_cast<std::size_t>(width_);
    const int columns = lastColumn_ - firstColumn_;
    // Each picture row read at the frame's columns, three planes a row.
    thread_local std::vector<float> decoded, across;
    // Room for the 32 values read from the last group's first column on.
    decoded.resize(3 * static_cast<std::size_t>(columns) + 32);
    const bool byPermutes = !groupBase_.empty();
    across.resize(3 * n * static_cast<std::size_t>(count));
    thread_local std::vector<char> done;
    done.assign(static_cast<std::size_t>(count), 0);
    const auto acrossRow = [&](int sourceRow) {
        const auto k = static_cast<std::size_t>(sourceRow - source.first);
        float* out = across.data() + 3 * n * k;
        if (!done[k]) {
            const std::uint8_t* p = rows + k * stride + 4 * static_cast<std::size_t>(firstColumn_);
            float* dr = decoded.data();
            float* dg = dr + columns;
            float* db = dg + columns;
            CpuGrade::decode(p, columns, dr, dg, db);
            for (int c = 0; c < 3; ++c)
                if (byPermutes)
                    resampleByPermutes(dr + c * columns, column0_.data(), column1_.data(), groupBase_.data(),
                                       columnWeight_.data(), out + c * n, width_);
                else
                    resampleColumns(dr + c * columns, column0_.data(), column1_.data(), columnWeight_.data(),
                                    out + c * n, width_);
            done[k] = 1;
        }
        return out;
    };
    for (int row = top; row < bottom; ++row) {
        const Row at = rowOf(row);
        const float* below = acrossRow(at.below);
        const float* above = acrossRow(at.above);
        const std::size_t offset = static_cast<std::size_t>(row - top) * n;
        mixRows(below, above, at.weight, r + offset, width_);
        mixRows(below + n, above + n, at.weight, g + offset, width_);
        mixRows(below + 2 * n, above + 2 * n, at.weight, b + offset, width_);
    }
}

}  // namespace kestrune
