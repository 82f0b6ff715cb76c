#include "KestruneCore/graphics/ScaledPicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "KestruneCore/media/PixelBuffers.h"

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

// 2^24 / a rounded up: (n * reciprocal[a]) >> 24 is n / a rounded down for every n below 2^16, since
// n * (reciprocal[a] * a - 2^24) < 2^16 * 255 < 2^24.
struct Reciprocals {
    std::array<std::uint64_t, 256> of{};
    Reciprocals() {
        for (std::uint64_t a = 1; a < 256; ++a) of[a] = ((1ull << 24) + a - 1) / a;
    }
};

// Premultiplied B, G, R, A to straight R, G, B, A, rounded (the rule of pictureBitmap).
inline void straighten(std::uint32_t b, std::uint32_t g, std::uint32_t r, std::uint32_t a, std::uint8_t* d) {
    if (a == 0) return;  // stays clear
    if (a == 255) {
        d[0] = static_cast<std::uint8_t>(r), d[1] = static_cast<std::uint8_t>(g);
        d[2] = static_cast<std::uint8_t>(b), d[3] = 255;
        return;
    }
    static const Reciprocals reciprocals;
    const std::uint64_t m = reciprocals.of[a];
    const auto divide = [&](std::uint32_t v) {
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(255, ((v * 255u + a / 2) * m) >> 24));
    };
    d[0] = divide(r), d[1] = divide(g), d[2] = divide(b);
    d[3] = static_cast<std::uint8_t>(a);
}

// The first pixel of the `n` premultiplied pixels at `s` that is drawn (not all four bytes zero), or `n`:
// blocks of 16 pixels are looked at whole, so that clear rows and margins cost little.
__attribute__((target_clones("avx512f", "avx2", "default"))) int firstDrawn(const std::uint8_t* __restrict s,
                                                                              int n) {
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
__attribute__((target_clones("avx512f", "avx2", "default"))) int lastDrawn(const std::uint8_t* __restrict s,
                                                                             int lo, int n) {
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
__attribute__((target_clones("avx512f", "avx2", "default"))) void addWeighted(std::uint32_t* __restrict acc,
                                                                               const std::uint16_t* __restrict row,
                                                                               std::size_t n, std::uint32_t w,
                                                                               bool first) {
    if (first)
        for (std::size_t i = 0; i < n; ++i) acc[i] = w * row[i];
    else
        for (std::size_t i = 0; i < n; ++i) acc[i] += w * row[i];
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

    const std::vector<Taps> across = tapsOf(canvasWidth, width);
    const std::vector<Taps> down = tapsOf(canvasHeight, height);
    // The output columns each input column reaches, for the spans of rows that are partly clear.
    std::vector<int> firstOut(static_cast<std::size_t>(canvasWidth), width), lastOut(static_cast<std::size_t>(canvasWidth), -1);
    for (int x = 0; x < width; ++x) {
        const Taps& t = across[static_cast<std::size_t>(x)];
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const auto c = static_cast<std::size_t>(t.first) + k;
            firstOut[c] = std::min(firstOut[c], x);
            lastOut[c] = std::max(lastOut[c], x);
        }
    }
    // Each canvas row averaged across, in 1/16 steps of a code (16 bits a channel), over the output span
    // [from, to) that its drawn pixels reach; a clear row has an empty span.
    const std::size_t rowValues = static_cast<std::size_t>(width) * 4;
    // Kept per thread: a frame's worth of rows is tens of megabytes, which every call would clear again.
    static thread_local std::vector<std::uint16_t> rows;
    if (rows.size() < rowValues * static_cast<std::size_t>(canvasHeight))
        rows.resize(rowValues * static_cast<std::size_t>(canvasHeight));
    std::vector<std::pair<int, int>> spans(static_cast<std::size_t>(canvasHeight), {0, 0});
    for (int y = 0; y < canvasHeight; ++y) {
        const std::uint8_t* s = rowOf(y);
        if (!s) continue;
        // The first and last drawn pixels.
        const int lo = firstDrawn(s, canvasWidth);
        if (lo == canvasWidth) continue;
        const int hi = lastDrawn(s, lo, canvasWidth);
        const int from = firstOut[static_cast<std::size_t>(lo)], to = lastOut[static_cast<std::size_t>(hi)] + 1;
        spans[static_cast<std::size_t>(y)] = {from, to};
        std::uint16_t* d = rows.data() + rowValues * static_cast<std::size_t>(y) + static_cast<std::size_t>(from) * 4;
        for (int x = from; x < to; ++x, d += 4) {
            const Taps& t = across[static_cast<std::size_t>(x)];
            const std::uint8_t* p = s + static_cast<std::size_t>(t.first) * 4;
            if (t.weights.size() == 2 && std::memcmp(p, p + 4, 4) == 0) {
                // Two equal pixels (inside a flat area): their value, without the weighing.
                d[0] = static_cast<std::uint16_t>(p[0] << 4), d[1] = static_cast<std::uint16_t>(p[1] << 4);
                d[2] = static_cast<std::uint16_t>(p[2] << 4), d[3] = static_cast<std::uint16_t>(p[3] << 4);
                continue;
            }
            std::uint32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
            if (t.weights.size() == 2) {
                // The common case of a scale between 1 and 2: two pixels weighed.
                const std::uint32_t w0 = t.weights[0], w1 = t.weights[1];
                c0 = w0 * p[0] + w1 * p[4], c1 = w0 * p[1] + w1 * p[5];
                c2 = w0 * p[2] + w1 * p[6], c3 = w0 * p[3] + w1 * p[7];
            } else
                for (const std::uint16_t w : t.weights) {
                    c0 += w * p[0], c1 += w * p[1], c2 += w * p[2], c3 += w * p[3];
                    p += 4;
                }
            d[0] = static_cast<std::uint16_t>((c0 + 128) >> 8), d[1] = static_cast<std::uint16_t>((c1 + 128) >> 8);
            d[2] = static_cast<std::uint16_t>((c2 + 128) >> 8), d[3] = static_cast<std::uint16_t>((c3 + 128) >> 8);
        }
    }
    std::vector<std::uint32_t> acc(rowValues);
    // Each output row is written only inside its span.
    out.rowSpans.assign(static_cast<std::size_t>(height), {0, 0});
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[static_cast<std::size_t>(y)];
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
            const std::uint16_t* r = rows.data() + rowValues * sy + static_cast<std::size_t>(a) * 4;
            addWeighted(acc.data() + static_cast<std::size_t>(a) * 4, r, static_cast<std::size_t>(b - a) * 4,
                        t.weights[k], sets);
        };
        if (whole < t.weights.size()) add(whole, true);
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const auto [a, b] = spans[static_cast<std::size_t>(t.first) + k];
            if (k != whole && a < b) add(k, false);
        }
        // acc holds code x 16 x 4096.
        constexpr std::uint32_t shift = weightBits + 4, half = 1u << (shift - 1);
        std::uint8_t* d = out.pixel(from, y);
        // The premultiplied pixel before, packed, when it was drawn; its result is in d - 4.
        std::uint32_t last = 0;
        bool haveLast = false;
        for (std::size_t i = i0; i < i1; i += 4, d += 4) {
            const std::uint32_t a = std::min<std::uint32_t>(255, (acc[i + 3] + half) >> shift);
            if (a == 0) {
                std::memset(d, 0, 4);
                haveLast = false;
                continue;
            }
            const std::uint32_t b = std::min<std::uint32_t>(a, (acc[i] + half) >> shift);
            const std::uint32_t g = std::min<std::uint32_t>(a, (acc[i + 1] + half) >> shift);
            const std::uint32_t r = std::min<std::uint32_t>(a, (acc[i + 2] + half) >> shift);
            const std::uint32_t packed = b | g << 8 | r << 16 | a << 24;
            if (haveLast && packed == last) {
                std::memcpy(d, d - 4, 4);
                continue;
            }
            last = packed, haveLast = true;
            straighten(b, g, r, a, d);
        }
    }
    return out;
}

}  // namespace kestrune
