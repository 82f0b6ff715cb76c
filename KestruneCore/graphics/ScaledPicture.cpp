#include "KestruneCore/graphics/ScaledPicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "KestruneCore/media/PixelBuffers.h"
#include "KestruneCore/media/VectorWidth.h"

namespace kestrune {

namespace {

// Weights of one output pixel over the input pixels it covers, in 1/4096 parts that add up to 4096.
struct Taps {
    int first = 0;
    std::vector<std::uint16_t> weights;
};

constexpr int weightBits = 12;
constexpr std::uint32_t weightOne = 1u << weightBits;

std::vector<Taps> tapsOf(int from, int to) {
    std::vector<Taps> out(static_cast<std::size_t>(to));
    const double ratio = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double lo = i * ratio, hi = (i + 1) * ratio;
        const int first = std::clamp(static_cast<int>(lo), 0, from - 1);
        const int last = std::clamp(static_cast<int>(std::ceil(hi)) - 1, first, from - 1);
        Taps& t = out[static_cast<std::size_t>(i)];
        t.first = first;
        std::uint32_t sum = 0;
        std::size_t biggest = 0;
        for (int k = first; k <= last; ++k) {
            const double cover = std::min(hi, k + 1.0) - std::max(lo, static_cast<double>(k));
            const auto w = static_cast<std::uint16_t>(std::lround(std::max(cover, 0.0) / ratio * weightOne));
            t.weights.push_back(w);
            sum += w;
            if (w > t.weights[biggest]) biggest = t.weights.size() - 1;
        }
        // Rounding remainder to the biggest share, so that a flat area stays exactly flat.
        t.weights[biggest] = static_cast<std::uint16_t>(static_cast<int>(t.weights[biggest]) +
                                                        static_cast<int>(weightOne) - static_cast<int>(sum));
    }
    return out;
}

// The first pixel of the `n` premultiplied pixels at `s` that is drawn (not all four bytes zero), or `n`:
// blocks of 16 pixels are looked at whole, so that clear rows and margins cost little.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) int firstDrawn(
    const std::uint8_t* __restrict s, int n) {
    constexpr int block = 16;
    int x = 0;
    for (; x + block <= n; x += block) {
        std::uint64_t any = 0;
        for (int k = 0; k < block * 4; k += 8) {
            std::uint64_t v;
            std::memcpy(&v, s + static_cast<std::size_t>(x) * 4 + static_cast<std::size_t>(k), 8);
            any |= v;
        }
        if (any != 0) break;
    }
    for (; x < n; ++x) {
        std::uint32_t v;
        std::memcpy(&v, s + static_cast<std::size_t>(x) * 4, 4);
        if (v != 0) return x;
    }
    return n;
}

// The last drawn pixel of the pixels at `s` from `lo` (drawn) to `n` - 1.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) int lastDrawn(
    const std::uint8_t* __restrict s, int lo, int n) {
    constexpr int block = 16;
    int x = n;  // pixels from x on are clear
    for (; x - block >= lo; x -= block) {
        std::uint64_t any = 0;
        for (int k = 0; k < block * 4; k += 8) {
            std::uint64_t v;
            std::memcpy(&v, s + static_cast<std::size_t>(x - block) * 4 + static_cast<std::size_t>(k), 8);
            any |= v;
        }
        if (any != 0) break;
    }
    for (int i = x - 1; i > lo; --i) {
        std::uint32_t v;
        std::memcpy(&v, s + static_cast<std::size_t>(i) * 4, 4);
        if (v != 0) return i;
    }
    return lo;
}

// acc[i] += w * row[i] for i below n (or acc[i] = w * row[i] with `first`).
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void addWeighted(
    std::uint32_t* __restrict acc, const std::uint16_t* __restrict row, std::size_t n, std::uint32_t w,
    bool first) {
    if (first)
        for (std::size_t i = 0; i < n; ++i) acc[i] = w * row[i];
    else
        for (std::size_t i = 0; i < n; ++i) acc[i] += w * row[i];
}

// A pixel's four bytes read as one word.
using Word = std::uint32_t __attribute__((may_alias));

// The weights across a row as the vector loops take them, worked out once per pair of sizes: for each of
// the most taps an output pixel has, every output pixel's input pixel and its weight once per channel (a
// zero weight, over a pixel in the row, past the pixel's own taps).
struct Across {
    int from = 0, to = 0;
    std::vector<Taps> taps;
    int most = 0;
    std::vector<std::vector<std::int32_t>> pixel;    // [tap][output pixel]
    std::vector<std::vector<std::uint16_t>> weight;  // [tap][output pixel * 4 + channel]
    // The output pixels each input pixel reaches.
    std::vector<int> firstOut, lastOut;
};

const Across& acrossOf(int from, int to) {
    static thread_local Across a;
    if (a.from == from && a.to == to && !a.taps.empty()) return a;
    a.from = from, a.to = to;
    a.taps = tapsOf(from, to);
    a.most = 0;
    for (const Taps& t : a.taps) a.most = std::max(a.most, static_cast<int>(t.weights.size()));
    a.pixel.assign(static_cast<std::size_t>(a.most), std::vector<std::int32_t>(static_cast<std::size_t>(to)));
    a.weight.assign(static_cast<std::size_t>(a.most), std::vector<std::uint16_t>(static_cast<std::size_t>(to) * 4));
    a.firstOut.assign(static_cast<std::size_t>(from), to);
    a.lastOut.assign(static_cast<std::size_t>(from), -1);
    for (int x = 0; x < to; ++x) {
        const Taps& t = a.taps[static_cast<std::size_t>(x)];
        for (std::size_t k = 0; k < static_cast<std::size_t>(a.most); ++k) {
            const bool own = k < t.weights.size();
            const int c = std::min(t.first + static_cast<int>(k), from - 1);
            a.pixel[k][static_cast<std::size_t>(x)] = c;
            for (std::size_t ch = 0; ch < 4; ++ch)
                a.weight[k][static_cast<std::size_t>(x) * 4 + ch] = own ? t.weights[k] : 0;
            if (!own) continue;
            a.firstOut[static_cast<std::size_t>(c)] = std::min(a.firstOut[static_cast<std::size_t>(c)], x);
            a.lastOut[static_cast<std::size_t>(c)] = std::max(a.lastOut[static_cast<std::size_t>(c)], x);
        }
    }
    return a;
}

const std::vector<Taps>& downOf(int from, int to) {
    static thread_local int cachedFrom = 0, cachedTo = 0;
    static thread_local std::vector<Taps> down;
    if (cachedFrom != from || cachedTo != to || down.empty()) {
        down = tapsOf(from, to);
        cachedFrom = from, cachedTo = to;
    }
    return down;
}

// out[x] = the pixel of `s` at pixel[x], for x in [from, to).
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void gatherPixels(
    const std::uint8_t* s, const std::int32_t* __restrict pixel, int from, int to,
    std::uint32_t* __restrict out) {
    const Word* w = reinterpret_cast<const Word*>(s);
    for (int x = from; x < to; ++x) out[x] = w[pixel[x]];
}

// d[i] = (w0[i] * a[i] + w1[i] * b[i] + 128) >> 8 for i in [from, to): two taps weighed, in 1/16 code steps.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void weighTwo(
    const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, const std::uint16_t* __restrict w0,
    const std::uint16_t* __restrict w1, std::size_t from, std::size_t to, std::uint16_t* __restrict d) {
    for (std::size_t i = from; i < to; ++i)
        d[i] = static_cast<std::uint16_t>((static_cast<std::uint32_t>(w0[i]) * a[i] +
                                           static_cast<std::uint32_t>(w1[i]) * b[i] + 128u) >> 8);
}

// sum[i] (+)= w[i] * a[i] for i in [from, to).
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void weighOne(
    const std::uint8_t* __restrict a, const std::uint16_t* __restrict w, std::size_t from, std::size_t to,
    std::uint32_t* __restrict sum, bool first) {
    if (first)
        for (std::size_t i = from; i < to; ++i) sum[i] = static_cast<std::uint32_t>(w[i]) * a[i];
    else
        for (std::size_t i = from; i < to; ++i) sum[i] += static_cast<std::uint32_t>(w[i]) * a[i];
}

__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void roundSums(
    const std::uint32_t* __restrict sum, std::size_t from, std::size_t to, std::uint16_t* __restrict d) {
    for (std::size_t i = from; i < to; ++i) d[i] = static_cast<std::uint16_t>((sum[i] + 128u) >> 8);
}

// The canvas row `s` averaged across over the output pixels [from, to): 16 bits a channel, in 1/16 steps of
// a code, at d's pixels [from, to).
void weighRow(const std::uint8_t* s, const Across& across, int from, int to, std::uint16_t* d) {
    static thread_local std::vector<std::uint32_t> g0, g1, sum;
    const auto n = static_cast<std::size_t>(across.to);
    if (g0.size() < n) g0.resize(n), g1.resize(n);
    const std::size_t i0 = static_cast<std::size_t>(from) * 4, i1 = static_cast<std::size_t>(to) * 4;
    const auto bytes = [](std::vector<std::uint32_t>& g) { return reinterpret_cast<const std::uint8_t*>(g.data()); };
    if (across.most == 2) {
        gatherPixels(s, across.pixel[0].data(), from, to, g0.data());
        gatherPixels(s, across.pixel[1].data(), from, to, g1.data());
        return weighTwo(bytes(g0), bytes(g1), across.weight[0].data(), across.weight[1].data(), i0, i1, d);
    }
    if (sum.size() < n * 4) sum.resize(n * 4);
    for (std::size_t k = 0; k < static_cast<std::size_t>(across.most); ++k) {
        gatherPixels(s, across.pixel[k].data(), from, to, g0.data());
        weighOne(bytes(g0), across.weight[k].data(), i0, i1, sum.data(), k == 0);
    }
    roundSums(sum.data(), i0, i1, d);
}

// The sums `acc` (code x 16 x 4096, premultiplied BGRA) of n pixels as straight RGBA at d, rounded as
// pictureBitmap rounds: v * 255 / a to the nearest, (v * 255 + a / 2) / a rounded down. That quotient is
// taken as (v * 255 + a / 2 + 1/4) * (1 / a) in floats and cut to a whole number, which gives the same
// number for every v up to a: the float error, below 2^-15, is far less than the 1/4a that keeps the
// product off the whole numbers. A clear pixel comes out as four zero bytes.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void straightenRow(
    const std::uint32_t* __restrict acc, std::size_t n, std::uint8_t* __restrict d) {
    constexpr std::uint32_t shift = weightBits + 4, half = 1u << (shift - 1);
    Word* out = reinterpret_cast<Word*>(d);
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t a = std::min<std::uint32_t>(255, (acc[p * 4 + 3] + half) >> shift);
        const std::uint32_t b = std::min<std::uint32_t>(a, (acc[p * 4] + half) >> shift);
        const std::uint32_t g = std::min<std::uint32_t>(a, (acc[p * 4 + 1] + half) >> shift);
        const std::uint32_t r = std::min<std::uint32_t>(a, (acc[p * 4 + 2] + half) >> shift);
        const float inverse = 1.0f / static_cast<float>(std::max<std::uint32_t>(a, 1));
        const float round = static_cast<float>(a / 2) + 0.25f;
        const auto divide = [&](std::uint32_t v) {
            return std::min<std::uint32_t>(
                255, static_cast<std::uint32_t>(static_cast<std::int32_t>((static_cast<float>(v * 255u) + round) * inverse)));
        };
        out[p] = divide(r) | divide(g) << 8 | divide(b) << 16 | a << 24;
    }
}

}  // namespace

Bitmap scaledPictureBitmap(const FrameCache::Picture& picture, int canvasWidth, int canvasHeight, int width,
                           int height) {
    if (width == canvasWidth && height == canvasHeight) return pictureBitmap(picture, canvasWidth, canvasHeight);
    const FrameCache::Pixels* px = picture.pixels.get();
    if (!px) return Bitmap(std::max(width, 0), std::max(height, 0));
    return scaledPixelsBitmap(PixelsView{px->data.data(), px->bytesPerRow, px->width, px->height, picture.x, picture.y},
                               canvasWidth, canvasHeight, width, height);
}

Bitmap scaledPixelsBitmap(const PixelsView& view, int canvasWidth, int canvasHeight, int width, int height) {
    if (!view.data || view.width <= 0 || view.height <= 0 || width <= 0 || height <= 0 || canvasWidth <= 0 ||
        canvasHeight <= 0)
        return Bitmap(std::max(width, 0), std::max(height, 0));
    // Into a buffer given back by an earlier picture's user: every byte is written below (what it held
    // outside the new spans cleared, the clear pixels inside them too).
    Bitmap out = PixelBuffers::takeBitmap(width, height);
    const bool heldKnown = out.knowsRowSpans();
    const std::vector<std::pair<int, int>> held = std::move(out.rowSpans);
    const auto clear = [&](int y, int from, int to) {
        // Row y's pixels outside [from, to) as zero bytes.
        std::uint8_t* row = out.pixel(0, y);
        const auto zero = [row](int a, int b) {
            if (a < b) std::memset(row + static_cast<std::size_t>(a) * 4, 0, static_cast<std::size_t>(b - a) * 4);
        };
        const auto [a, b] = heldKnown ? held[static_cast<std::size_t>(y)] : std::pair<int, int>{0, width};
        if (from >= to) return zero(a, b);
        zero(a, std::min(b, from));
        zero(std::max(a, to), b);
    };
    // The picture's rows, as FrameCache::Pixels gives them.
    struct Rows {
        const std::uint8_t* data;
        std::size_t bytesPerRow;
        int width, height;
        const std::uint8_t* row(int y) const { return data + bytesPerRow * static_cast<std::size_t>(y); }
    };
    const Rows source{view.data, view.bytesPerRow, view.width, view.height};
    const Rows* px = &source;
    const PixelsView& picture = view;

    // The canvas row y as premultiplied BGRA (the picture's row at its offset, clear elsewhere); null when
    // the row is clear.
    std::vector<std::uint8_t> canvasRow(static_cast<std::size_t>(canvasWidth) * 4);
    const bool whole = picture.x == 0 && picture.y == 0 && px->width == canvasWidth && px->height == canvasHeight;
    const auto rowOf = [&](int y) -> const std::uint8_t* {
        const int sy = y - picture.y;
        if (sy < 0 || sy >= px->height) return nullptr;
        if (whole) return px->row(sy);
        std::fill(canvasRow.begin(), canvasRow.end(), 0);
        const int left = std::max(0, picture.x), right = std::min(canvasWidth, picture.x + px->width);
        if (left >= right) return nullptr;
        std::memcpy(canvasRow.data() + static_cast<std::size_t>(left) * 4,
                    px->row(sy) + static_cast<std::size_t>(left - picture.x) * 4,
                    static_cast<std::size_t>(right - left) * 4);
        return canvasRow.data();
    };

    const Across& across = acrossOf(canvasWidth, width);
    const std::vector<Taps>& down = downOf(canvasHeight, height);
    // Each canvas row averaged across (see weighRow) over the output span [from, to) that its drawn pixels
    // reach, made when the first output row needs it and kept while the later ones do: the output rows' taps
    // move down the canvas, so a ring of as many rows as an output row has taps at the most holds them.
    const std::size_t rowValues = static_cast<std::size_t>(width) * 4;
    std::size_t ringRows = 1;
    for (const Taps& t : down) ringRows = std::max(ringRows, t.weights.size());
    static thread_local std::vector<std::uint16_t> rows;
    if (rows.size() < rowValues * ringRows) rows.resize(rowValues * ringRows);
    const auto rowAt = [&](std::size_t y) { return rows.data() + rowValues * (y % ringRows); };
    // A clear row has an empty span.
    std::vector<std::pair<int, int>> spans(static_cast<std::size_t>(canvasHeight), {0, 0});
    int made = 0;  // canvas rows below this one are made
    const auto makeRows = [&](int upTo) {
        for (; made <= upTo; ++made) {
            const std::uint8_t* s = rowOf(made);
            if (!s) continue;
            // The first and last drawn pixels.
            const int lo = firstDrawn(s, canvasWidth);
            if (lo == canvasWidth) continue;
            const int hi = lastDrawn(s, lo, canvasWidth);
            const int from = across.firstOut[static_cast<std::size_t>(lo)];
            const int to = across.lastOut[static_cast<std::size_t>(hi)] + 1;
            spans[static_cast<std::size_t>(made)] = {from, to};
            weighRow(s, across, from, to, rowAt(static_cast<std::size_t>(made)));
        }
    };
    static thread_local std::vector<std::uint32_t> acc;
    if (acc.size() < rowValues) acc.resize(rowValues);
    // Each output row is written only inside its span.
    out.rowSpans.assign(static_cast<std::size_t>(height), {0, 0});
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[static_cast<std::size_t>(y)];
        makeRows(t.first + static_cast<int>(t.weights.size()) - 1);
        int from = width, to = 0;
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const auto& [a, b] = spans[static_cast<std::size_t>(t.first) + k];
            if (a < b) from = std::min(from, a), to = std::max(to, b);
        }
        clear(y, from, to);
        if (from >= to) continue;
        out.rowSpans[static_cast<std::size_t>(y)] = {from, to};
        const std::size_t i0 = static_cast<std::size_t>(from) * 4, i1 = static_cast<std::size_t>(to) * 4;
        // A row whose span is the whole span sets the sums (the others add to them); without one they are
        // cleared first. Integer sums: the order does not change them.
        std::size_t whole = t.weights.size();
        for (std::size_t k = 0; k < t.weights.size() && whole == t.weights.size(); ++k) {
            const auto [a, b] = spans[static_cast<std::size_t>(t.first) + k];
            if (a == from && b == to) whole = k;
        }
        if (whole == t.weights.size())
            std::fill(acc.begin() + static_cast<std::ptrdiff_t>(i0), acc.begin() + static_cast<std::ptrdiff_t>(i1), 0u);
        const auto add = [&](std::size_t k, bool sets) {
            const std::size_t sy = static_cast<std::size_t>(t.first) + k;
            const auto [a, b] = spans[sy];
            const std::uint16_t* r = rowAt(sy) + static_cast<std::size_t>(a) * 4;
            addWeighted(acc.data() + static_cast<std::size_t>(a) * 4, r, static_cast<std::size_t>(b - a) * 4,
                        t.weights[k], sets);
        };
        if (whole < t.weights.size()) add(whole, true);
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const auto [a, b] = spans[static_cast<std::size_t>(t.first) + k];
            if (k != whole && a < b) add(k, false);
        }
        straightenRow(acc.data() + i0, static_cast<std::size_t>(to - from), out.pixel(from, y));
    }
    return out;
}

}  // namespace kestrune
