#include "KestruneCore/look/CpuBlur.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/look/BlurRows.h"
#include "KestruneCore/media/VectorWidth.h"

namespace kestrune {

namespace {

#define KESTRUNE_BLUR_LOOP __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

// Halves rounded down and up, for numbers of either sign.
int floorHalf(int a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }
int ceilHalf(int a) { return -floorHalf(-a); }

// One row of the [1 3 3 1]/8 halving across: out[i] from in[2i − 1 … 2i + 2] (in's index `offset` is its
// texel 0; reads beyond [0, n) are held to its ends).
void halveAcross(const float* in, int n, int offset, float* out, int outFrom, int outTo) {
    const auto held = [&](int i) {
        float sum = 0;
        constexpr float w[4] = {0.125f, 0.375f, 0.375f, 0.125f};
        for (int a = 0; a < 4; ++a) {
            const int k = std::clamp(2 * i - 1 + a + offset, 0, n - 1);
            sum += w[a] * in[k];
        }
        out[i - outFrom] = sum;
    };
    // Texels whose reads all lie in the row [from, to) go 16 at a time where the processor can.
    int from = outTo, to = outTo;
    if (blurRows::available()) {
        from = std::clamp(ceilHalf(1 - offset), outFrom, outTo);
        to = std::clamp(floorHalf(n - 3 - offset) + 1, from, outTo);
    }
    for (int i = outFrom; i < from; ++i) held(i);
    if (to > from) blurRows::halve(in + offset + 2 * from, out + (from - outFrom), to - from);
    for (int i = to; i < outTo; ++i) held(i);
}

KESTRUNE_BLUR_LOOP void weighRows(const float* __restrict a, const float* __restrict b, const float* __restrict c,
                                  const float* __restrict d, float* __restrict out, int n) {
    for (int i = 0; i < n; ++i) out[i] = 0.125f * (a[i] + d[i]) + 0.375f * (b[i] + c[i]);
}

KESTRUNE_BLUR_LOOP void mixRows(const float* __restrict lo, const float* __restrict hi, float f, float* __restrict out,
                                int n) {
    for (int i = 0; i < n; ++i) out[i] = lo[i] + (hi[i] - lo[i]) * f;
}

// A row enlarged from its texels: each pixel between the texels `low` and `high` at `weight` towards the
// second.
KESTRUNE_BLUR_LOOP void enlargeRow(const float* __restrict texels, const int* __restrict low,
                                   const int* __restrict high, const float* __restrict weight, float* __restrict out,
                                   int n) {
    for (int x = 0; x < n; ++x) {
        const float a = texels[low[x]], b = texels[high[x]];
        out[x] = a + (b - a) * weight[x];
    }
}

// Box halving of the texels [from, to) of a row whose pixels need no holding to the picture's ends: the
// sum of the two pixels across in each of the rows a and b, in the order the held texels take it.
KESTRUNE_BLUR_LOOP void boxRow(const float* __restrict a, const float* __restrict b, float* __restrict out, int from,
                               int to) {
    for (int i = from; i < to; ++i) out[i] = 0.25f * (a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1]);
}

// The small blur across one row, for texels [from, to) whose taps lie in the row: the same sums as the
// held texels', a tap at a time over the whole span. Compiled without fused multiply-adds (as the held
// texels' loop is), so that each sum is rounded as theirs.
void blurAcross(const float* __restrict in, const float* weights, int radius, float* __restrict out, int from, int to) {
    if (blurRows::available()) return blurRows::blurAcross(in, weights, radius, out, from, to);
    for (int i = from; i < to; ++i) out[i] = weights[0] * in[i];
    for (int d = 1; d <= radius; ++d) {
        const float w = weights[d];
        for (int i = from; i < to; ++i) out[i] += w * (in[i - d] + in[i + d]);
    }
}

KESTRUNE_BLUR_LOOP void addWeighted(const float* __restrict in, float w, float* __restrict out, int n) {
    for (int i = 0; i < n; ++i) out[i] += w * in[i];
}

}  // namespace

float* CpuBlur::Level::rowOf(int k, int j) {
    return c[static_cast<std::size_t>(k)].data() + static_cast<std::size_t>(j + margin) * columns;
}

std::optional<CpuBlur> CpuBlur::of(double sigma, int width, int height) {
    if (!std::isfinite(sigma) || width <= 0 || height <= 0) return std::nullopt;
    sigma = std::min(sigma, 2000.0);
    if (sigma < 2.5) return std::nullopt;
    // The engine's choice of levels and the variance its halvings and the enlargement add.
    int levels = std::clamp(static_cast<int>(std::floor(std::log2(sigma / 2))), 1, 9);
    const bool box = sigma >= 18;
    auto remaining = [sigma, box](int k) {
        const double f = std::pow(4.0, k);
        const double added = (f - 1) / 4 + (k > 0 ? f / 6 : 0) - (box && k > 0 ? 0.5 : 0);
        return (sigma * sigma - added) / f;
    };
    while (levels > 0 && remaining(levels) < 1) --levels;
    if (levels == 0) return std::nullopt;
    const double sigmaLevel = std::sqrt(std::max(remaining(levels), 0.0));

    CpuBlur blur;
    blur.width_ = width, blur.height_ = height;
    blur.box_ = box;
    if (sigmaLevel >= 0.05) {
        const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigmaLevel)));
        std::vector<double> w(static_cast<std::size_t>(radius) + 1);
        double sum = 0;
        for (int i = 0; i <= radius; ++i) {
            w[static_cast<std::size_t>(i)] = std::exp(-(double(i) * i) / (2 * sigmaLevel * sigmaLevel));
            sum += i == 0 ? w[0] : 2 * w[static_cast<std::size_t>(i)];
        }
        for (double v : w) blur.weights_.push_back(static_cast<float>(v / sum));
    } else {
        blur.weights_ = {1.0f};
    }
    // Margins: the small blur's reach and the enlargement's texel on the last level, and each level
    // before it what the next one's halving reads.
    blur.levels_.resize(static_cast<std::size_t>(levels));
    int margin = static_cast<int>(blur.weights_.size()) + 1;
    for (int k = levels; k >= 1; --k) {
        Level& level = blur.levels_[static_cast<std::size_t>(k - 1)];
        level.grid = 1 << k;
        level.margin = margin;
        level.columns = ceilDiv(width, level.grid) + 2 * margin;
        level.rows = ceilDiv(height, level.grid) + 2 * margin;
        // The first level's rows go straight to the second's halving across when there is a second.
        if (k > 1 || levels == 1)
            for (auto& c : level.c) c.resize(static_cast<std::size_t>(level.columns) * level.rows);
        margin = 2 * margin + 2;
    }
    if (levels > 1)
        for (auto& c : blur.across_)
            c.resize(static_cast<std::size_t>(blur.levels_[1].columns) * blur.levels_.front().rows);
    for (auto& c : blur.blurred_) c.resize(blur.levels_.back().c[0].size());
    // Where each column of the picture lies between the last level's texels.
    const Level& last = blur.levels_.back();
    const float inverse = 1.0f / static_cast<float>(last.grid);
    for (int x = 0; x < width; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) * inverse - 0.5f;
        const float i0f = std::floor(u);
        const int i0 = std::clamp(static_cast<int>(i0f) + last.margin, 0, last.columns - 1);
        blur.columnLow_.push_back(i0);
        blur.columnHigh_.push_back(std::min(i0 + 1, last.columns - 1));
        blur.columnWeight_.push_back(u - i0f);
    }
    if (blurRows::available()) {
        bool near = true;
        for (int x = 0; x < width && near; ++x) {
            if (x % 16 == 0) blur.blockBase_.push_back(blur.columnLow_[static_cast<std::size_t>(x)]);
            const int base = blur.blockBase_.back();
            const int low = blur.columnLow_[static_cast<std::size_t>(x)] - base;
            const int high = blur.columnHigh_[static_cast<std::size_t>(x)] - base;
            near = low >= 0 && low < 16 && high >= 0 && high < 16;
            blur.blockLow_.push_back(low);
            blur.blockHigh_.push_back(high);
        }
        if (!near) blur.blockBase_.clear(), blur.blockLow_.clear(), blur.blockHigh_.clear();
    }
    return blur;
}

int CpuBlur::firstLevelRows() const { return levels_.front().rows; }

int CpuBlur::firstLevelFrom() const { return -levels_.front().margin; }

std::pair<int, int> CpuBlur::firstLevelRowsWithin(int top, int bottom) const {
    // Row j reads the picture's rows 2j + low … 2j + high from the bottom.
    const int low = box_ ? 0 : -1, high = box_ ? 1 : 2;
    const int from = std::max(ceilHalf(height_ - bottom - low), ceilHalf(-low));
    const int to = std::min(floorHalf(height_ - 1 - top - high), floorHalf(height_ - 1 - high)) + 1;
    return {from, std::max(from, to)};
}

void CpuBlur::halve(const Planes& picture, int from, int to) {
    Level& level = levels_.front();
    const Level* next = levels_.size() > 1 ? &levels_[1] : nullptr;
    const int W = width_, H = height_;
    const float* planes[3] = {picture.r, picture.g, picture.b};
    const auto column = [W](int x) { return std::clamp(x, 0, W - 1); };
    // Pixel rows of the picture from the bottom (y) to rows from the top, held to the picture.
    const auto rowAt = [H](int y) { return H - 1 - std::clamp(y, 0, H - 1); };
    thread_local std::vector<float> work;
    work.resize(static_cast<std::size_t>(level.columns) * 5);
    float* const firstRow = work.data() + static_cast<std::size_t>(level.columns) * 4;
    // Where row j's values go: the second level's rows halved across, or the first level's own.
    const auto written = [&](int k, int j) {
        return next ? across_[static_cast<std::size_t>(k)].data() + static_cast<std::size_t>(j + level.margin) * next->columns
                    : level.rowOf(k, j);
    };
    const std::size_t writtenCount = static_cast<std::size_t>(next ? next->columns : level.columns);
    const auto reads = [&](int j) {
        std::array<int, 4> rows{};
        for (int a = 0; a < 4; ++a) rows[static_cast<std::size_t>(a)] = box_ ? rowAt(2 * j + a / 2) : rowAt(2 * j - 1 + a);
        return rows;
    };
    for (int j = from; j < to; ++j) {
        // Rows beyond the picture's edges read its edge row alone: such a row is the one before it.
        if (j > from && reads(j) == reads(j - 1)) {
            for (int k = 0; k < 3; ++k) std::copy_n(written(k, j - 1), writtenCount, written(k, j));
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            float* out = next ? firstRow : level.rowOf(k, j);
            const int m = level.margin;
            if (box_) {
                const float* a = planes[k] + static_cast<std::size_t>(rowAt(2 * j)) * W;
                const float* b = planes[k] + static_cast<std::size_t>(rowAt(2 * j + 1)) * W;
                const auto held = [&](int i) {
                    const int x0 = column(2 * i), x1 = column(2 * i + 1);
                    out[i + m] = 0.25f * (a[x0] + a[x1] + b[x0] + b[x1]);
                };
                // Held texels [i, end) that all read the same two pixels have the first one's value.
                const auto heldSpan = [&](int i, int end) {
                    if (i >= end) return;
                    held(i);
                    if (column(2 * i) == column(2 * (end - 1)) && column(2 * i + 1) == column(2 * end - 1))
                        std::fill(out + i + m + 1, out + end + m, out[i + m]);
                    else
                        for (int t = i + 1; t < end; ++t) held(t);
                };
                // Texels inside the picture [inFrom, inTo) take their pixels as they lie.
                const int end = level.columns - m;
                const int inFrom = std::min(std::max(-m, 0), end), inTo = std::max(inFrom, std::min(end, W / 2));
                heldSpan(-m, inFrom);
                boxRow(a, b, out + m, inFrom, inTo);
                heldSpan(inTo, end);
            } else {
                float* rows[4];
                for (int a = 0; a < 4; ++a) {
                    rows[a] = work.data() + static_cast<std::size_t>(a) * level.columns;
                    const float* in = planes[k] + static_cast<std::size_t>(rowAt(2 * j - 1 + a)) * W;
                    halveAcross(in, W, 0, rows[a], -m, level.columns - m);
                }
                weighRows(rows[0], rows[1], rows[2], rows[3], out, level.columns);
            }
            // The second level's halving across, while the row is at hand.
            if (next) halveAcross(out, level.columns, m, written(k, j), -next->margin, next->columns - next->margin);
        }
    }
}

void CpuBlur::finish() {
    // The further halvings.
    for (std::size_t n = 1; n < levels_.size(); ++n) {
        const Level& in = levels_[n - 1];
        Level& out = levels_[n];
        std::vector<float> scratch;
        for (int k = 0; k < 3; ++k) {
            // The second level's rows were halved across by halve().
            std::vector<float>& across = n == 1 ? across_[static_cast<std::size_t>(k)] : scratch;
            if (n > 1) {
                across.resize(static_cast<std::size_t>(out.columns) * in.rows);
                const float* source = in.c[static_cast<std::size_t>(k)].data();
                for (int r = 0; r < in.rows; ++r)
                    halveAcross(source + static_cast<std::size_t>(r) * in.columns, in.columns, in.margin,
                                across.data() + static_cast<std::size_t>(r) * out.columns, -out.margin,
                                out.columns - out.margin);
            }
            for (int j = -out.margin; j < out.rows - out.margin; ++j) {
                const float* rows[4];
                for (int a = 0; a < 4; ++a) {
                    const int r = std::clamp(2 * j - 1 + a + in.margin, 0, in.rows - 1);
                    rows[a] = across.data() + static_cast<std::size_t>(r) * out.columns;
                }
                weighRows(rows[0], rows[1], rows[2], rows[3], out.rowOf(k, j), out.columns);
            }
        }
    }
    // The small blur: across, then down, reads held to the level's texels.
    const Level& last = levels_.back();
    const int C = last.columns, R = last.rows;
    const int radius = static_cast<int>(weights_.size()) - 1;
    std::vector<float> across(static_cast<std::size_t>(C) * R);
    for (int k = 0; k < 3; ++k) {
        const float* source = last.c[static_cast<std::size_t>(k)].data();
        for (int r = 0; r < R; ++r) {
            const float* in = source + static_cast<std::size_t>(r) * C;
            float* out = across.data() + static_cast<std::size_t>(r) * C;
            const auto held = [&](int i) {
                float sum = weights_[0] * in[i];
                for (int d = 1; d <= radius; ++d)
                    sum += weights_[static_cast<std::size_t>(d)] *
                           (in[std::max(i - d, 0)] + in[std::min(i + d, C - 1)]);
                out[i] = sum;
            };
            // Texels whose taps all lie in the row [inFrom, inTo) are summed a tap at a time.
            const int inFrom = std::min(radius, C), inTo = std::max(inFrom, C - radius);
            for (int i = 0; i < inFrom; ++i) held(i);
            blurAcross(in, weights_.data(), radius, out, inFrom, inTo);
            for (int i = inTo; i < C; ++i) held(i);
        }
        float* result = blurred_[static_cast<std::size_t>(k)].data();
        for (int r = 0; r < R; ++r) {
            float* out = result + static_cast<std::size_t>(r) * C;
            std::fill(out, out + C, 0.0f);
            for (int d = -radius; d <= radius; ++d) {
                const int from = std::clamp(r + d, 0, R - 1);
                addWeighted(across.data() + static_cast<std::size_t>(from) * C, weights_[static_cast<std::size_t>(std::abs(d))],
                            out, C);
            }
        }
    }
}

void CpuBlur::row(int row, float* r, float* g, float* b) const {
    const Level& last = levels_.back();
    const int C = last.columns, R = last.rows, m = last.margin;
    const float inverse = 1.0f / static_cast<float>(last.grid);
    // The enlargement: texel centres at (i + 0.5) × grid from the bottom-left corner.
    const float v = (static_cast<float>(height_ - row) - 0.5f) * inverse - 0.5f;
    const float j0f = std::floor(v);
    const float fy = v - j0f;
    const int j0 = std::clamp(static_cast<int>(j0f) + m, 0, R - 1), j1 = std::clamp(static_cast<int>(j0f) + 1 + m, 0, R - 1);
    thread_local std::vector<float> mixed;
    mixed.resize(static_cast<std::size_t>(C) + 16);  // 16 texels are read from each block's lowest
    const bool wide = !blockBase_.empty();
    float* out[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) {
        const float* lo = blurred_[static_cast<std::size_t>(k)].data() + static_cast<std::size_t>(j0) * C;
        const float* hi = blurred_[static_cast<std::size_t>(k)].data() + static_cast<std::size_t>(j1) * C;
        mixRows(lo, hi, fy, mixed.data(), C);
        if (wide)
            blurRows::enlarge(mixed.data(), blockBase_.data(), blockLow_.data(), blockHigh_.data(), columnWeight_.data(),
                              out[k], width_);
        else
            enlargeRow(mixed.data(), columnLow_.data(), columnHigh_.data(), columnWeight_.data(), out[k], width_);
    }
}

}  // namespace kestrune
