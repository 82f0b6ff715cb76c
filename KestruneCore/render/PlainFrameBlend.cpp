// Layers laid straight into the planes of a 4:2:0 picture (PlainFrame::blendOver).
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/media/VectorWidth.h"
#include "KestruneCore/render/PlainFrame.h"
#include "KestruneCore/render/PlainFrameTables.h"
#include "KestruneCore/render/RowBands.h"

namespace kestrune::PlainFrame {

namespace {

using detail::Tables;

inline std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Whether one of `n` RGBA pixels has an alpha that is not 0.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) bool anyCovered(
    const std::uint8_t* __restrict rgba, int n) {
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i) any |= word(rgba + 4 * i);
    return (any & 0xff000000u) != 0;
}

// The first of the RGBA pixels from `from` on (up to `n`) that is not `pixel`, or `n`: 16 pixels at a time,
// then one by one.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) int runEnd(
    const std::uint8_t* __restrict rgba, int from, int n, std::uint32_t pixel) {
    // Four pixels a vector: the compiler leaves the loop of single words unvectorised for its early end.
    using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
    const Pixels4 same = {pixel, pixel, pixel, pixel};
    int j = from;
    for (; j + 16 <= n; j += 16) {
        Pixels4 v[4];
        std::memcpy(v, rgba + 4 * j, sizeof v);
        const Pixels4 differ = (v[0] ^ same) | (v[1] ^ same) | (v[2] ^ same) | (v[3] ^ same);
        std::uint64_t halves[2];
        std::memcpy(halves, &differ, sizeof halves);
        if ((halves[0] | halves[1]) != 0) break;
    }
    while (j < n && word(rgba + 4 * j) == pixel) ++j;
    return j;
}

constexpr int scanBlock = 64;  // pixels looked at together when searching for the first and last covered

// The first pixel of `n` RGBA pixels whose alpha is not 0, or `n`: a block at a time from the start, so
// that a row drawn from its first pixel costs a block.
int firstCovered(const std::uint8_t* rgba, int n) {
    int i = 0;
    while (i + scanBlock <= n && !anyCovered(rgba + 4 * i, scanBlock)) i += scanBlock;
    for (; i < n; ++i)
        if (rgba[4 * i + 3]) return i;
    return n;
}

// One past the last pixel of `n` whose alpha is not 0, or 0; from the end, a block at a time.
int lastCovered(const std::uint8_t* rgba, int n) {
    int i = n;
    while (i >= scanBlock && !anyCovered(rgba + 4 * (i - scanBlock), scanBlock)) i -= scanBlock;
    for (; i > 0; --i)
        if (rgba[4 * (i - 1) + 3]) return i;
    return 0;
}

// Lays `n` pixels of a card (straight-alpha sRGB RGBA) at `fade` over the RGBA words `pixels`, as layCard
// does, and marks in `touched` the pixels the card covers. A clear card pixel gives the picture's own
// codes back (each code's linear light encodes to that code). Written without branches, so that it
// becomes vector code with table lookups lane by lane.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void layRow(
    std::uint32_t* __restrict pixels, const std::uint8_t* __restrict card, int n, float fade,
    std::uint8_t* __restrict touched, const float* __restrict sRGB, const float* __restrict bt709,
    const std::int32_t* __restrict bins, const float* __restrict up, const float* __restrict down) {
    // The code of a linear value of 0 or more; above 1 it comes out as 255, as layCard's clamped value.
    const auto code = [&](float linear) {
        std::int32_t k = bins[std::min(static_cast<std::int32_t>(linear * Tables::binCount), Tables::binCount)];
        k += linear >= up[k];
        k -= linear < down[k];
        return static_cast<std::uint32_t>(k);
    };
    for (int i = 0; i < n; ++i) {
        const std::uint32_t c = word(card + 4 * i), p = pixels[i];
        const std::uint32_t alpha = c >> 24;
        const float a = static_cast<float>(static_cast<std::int32_t>(alpha)) / 255.0f * fade;
        const float keep = 1.0f - a;
        const std::uint32_t r = code(sRGB[c & 255] * a + bt709[p & 255] * keep);
        const std::uint32_t g = code(sRGB[(c >> 8) & 255] * a + bt709[(p >> 8) & 255] * keep);
        const std::uint32_t b = code(sRGB[(c >> 16) & 255] * a + bt709[(p >> 16) & 255] * keep);
        pixels[i] = r | g << 8 | b << 16 | 0xff000000u;
        touched[i] |= alpha != 0;
    }
}

// `n` bytes of `drawn` into `to` where `touched` (0 or 1).
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void keepTouched(
    std::uint8_t* __restrict to, const std::uint8_t* __restrict drawn, const std::uint8_t* __restrict touched,
    int n) {
    for (int i = 0; i < n; ++i) {
        const auto mask = static_cast<std::uint8_t>(-touched[i]);
        to[i] = static_cast<std::uint8_t>((drawn[i] & mask) | (to[i] & ~mask));
    }
}

// For each of `n` 2 x 2 blocks, whether one of its pixels in the rows `top` and `bottom` is touched.
__attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default"))) void blocksTouched(
    std::uint8_t* __restrict blocks, const std::uint8_t* __restrict top,
    const std::uint8_t* __restrict bottom, int n) {
    for (int i = 0; i < n; ++i)
        blocks[i] = static_cast<std::uint8_t>(top[2 * i] | top[2 * i + 1] | bottom[2 * i] | bottom[2 * i + 1]);
}

// A layer clipped to the frame: the frame's pixels it lies over.
struct Placed {
    const Bitmap* picture;
    int x, y;  // the picture's top-left pixel in the frame
    int left, right, top, bottom;
    float fade;
    bool spans;  // the picture's rowSpans hold: nothing is drawn outside them
};

// What one translucent card pixel at one fade gives over each code of each channel of the picture: for
// channel c and code k, the code laid on at entry c × 256 + k, already in the channel's byte of a pixel.
struct RunTable {
    std::uint32_t pixel = 0;
    float fade = -1;
    std::array<std::uint32_t, 3 * 256> laid{};
};

// `n` RGBA words through a run table, alpha set: eight at a time with vector lookups where the processor
// has them (the compiler's own vector code looks the words up one by one and gains nothing).
__attribute__((target("default"))) void layThrough(std::uint32_t* __restrict pixels, int n,
                                                 const std::uint32_t* __restrict laid) {
    for (int i = 0; i < n; ++i) {
        const std::uint32_t p = pixels[i];
        pixels[i] = laid[p & 255] | laid[256 + ((p >> 8) & 255)] | laid[512 + ((p >> 16) & 255)] | 0xff000000u;
    }
}

__attribute__((target("avx2"))) void layThrough(std::uint32_t* __restrict pixels, int n,
                                              const std::uint32_t* __restrict laid) {
    const __m256i byte = _mm256_set1_epi32(255), alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    const int* red = reinterpret_cast<const int*>(laid);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
        const __m256i r = _mm256_i32gather_epi32(red, _mm256_and_si256(p, byte), 4);
        const __m256i g = _mm256_i32gather_epi32(red + 256, _mm256_and_si256(_mm256_srli_epi32(p, 8), byte), 4);
        const __m256i b = _mm256_i32gather_epi32(red + 512, _mm256_and_si256(_mm256_srli_epi32(p, 16), byte), 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + i),
                            _mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(b, alpha)));
    }
    for (; i < n; ++i) {
        const std::uint32_t p = pixels[i];
        pixels[i] = laid[p & 255] | laid[256 + ((p >> 8) & 255)] | laid[512 + ((p >> 16) & 255)] | 0xff000000u;
    }
}

struct Scratch {
    std::vector<std::uint8_t> rgba;     // the rows of a piece
    std::vector<std::uint8_t> touched;  // two rows
    std::vector<std::uint8_t> yuv;      // two rows of luma, a row of each chroma
    std::vector<std::uint8_t> blocks;   // the 2 x 2 blocks of two rows holding a touched pixel
    std::vector<std::pair<int, int>> spans;
    std::array<RunTable, 4> tables;     // the last few made, kept from frame to frame
    std::size_t nextTable = 0;
};

// Runs of one card pixel this long or longer are laid as a whole: clear ones left, opaque ones filled, and
// translucent ones through a table of what the pixel gives over each code. Making a table costs about what
// laying `tableRun` pixels one by one costs.
constexpr int wholeRun = 8;
constexpr int tableRun = 256;

const RunTable* runTable(Scratch& s, std::uint32_t pixel, float fade, bool make) {
    for (const RunTable& t : s.tables)
        if (t.pixel == pixel && t.fade == fade) return &t;
    if (!make) return nullptr;
    const Tables& t = detail::tables();
    RunTable& made = s.tables[s.nextTable++ % s.tables.size()];
    const float a = static_cast<float>(static_cast<std::int32_t>(pixel >> 24)) / 255.0f * fade;
    const float keep = 1.0f - a;
    for (int c = 0; c < 3; ++c) {
        const float card = t.sRGB[(pixel >> (8 * c)) & 255] * a;
        for (std::size_t k = 0; k < 256; ++k)
            made.laid[static_cast<std::size_t>(c) * 256 + k] = std::uint32_t(t.code(std::min(card + t.bt709[k] * keep, 1.0f)))
                                                              << (8 * c);
    }
    made.pixel = pixel;
    made.fade = fade;
    return &made;
}

// Lays `n` card pixels over `pixels` as layRow does, long runs of one pixel as a whole and the rest
// through layRow.
void layPixels(std::uint32_t* pixels, const std::uint8_t* card, int n, float fade, std::uint8_t* touched, Scratch& s) {
    const Tables& t = detail::tables();
    int pending = 0;  // the pixels from here on go through layRow
    const auto flush = [&](int to) {
        if (to > pending)
            layRow(pixels + pending, card + 4 * pending, to - pending, fade, touched + pending, t.sRGB.data(),
                   t.bt709.data(), t.bins32.data(), t.up.data(), t.down.data());
    };
    for (int i = 0; i < n;) {
        const std::uint32_t c = word(card + 4 * i);
        // A pixel unlike the next one is a run of one, found without a call.
        const int j = i + 1 < n && word(card + 4 * (i + 1)) == c ? runEnd(card, i + 2, n, c) : i + 1;
        const std::uint32_t alpha = c >> 24;
        const RunTable* table = nullptr;
        if (j - i >= wholeRun) {
            if (alpha == 0) {
                flush(i);
                pending = j;
            } else if (alpha == 255 && fade >= 1) {
                flush(i);
                const std::uint32_t out = std::uint32_t(t.opaqueCard[c & 255]) |
                                          std::uint32_t(t.opaqueCard[(c >> 8) & 255]) << 8 |
                                          std::uint32_t(t.opaqueCard[(c >> 16) & 255]) << 16 | 0xff000000u;
                std::fill(pixels + i, pixels + j, out);
                std::fill(touched + i, touched + j, std::uint8_t(1));
                pending = j;
            } else if ((table = runTable(s, c, fade, j - i >= tableRun))) {
                flush(i);
                layThrough(pixels + i, j - i, table->laid.data());
                std::fill(touched + i, touched + j, std::uint8_t(1));
                pending = j;
            }
        }
        i = j;
    }
    flush(n);
}

// The pixels some layer covers in the rows 2 × pair and the one below, from the first to one past the last
// as whole 2 × 2 blocks; an empty span when none.
std::pair<int, int> coveredSpan(int pair, const std::vector<Placed>& layers, int width) {
    int from = width, to = 0;
    for (const Placed& l : layers)
        for (int row = 2 * pair; row < 2 * pair + 2; ++row) {
            if (row < l.top || row >= l.bottom) continue;
            // The picture's columns to look at: those over the frame, within the row's span when known.
            int a = l.left - l.x, b = l.right - l.x;
            if (l.spans) {
                const auto [spanFrom, spanTo] = l.picture->rowSpans[static_cast<std::size_t>(row - l.y)];
                a = std::max(a, spanFrom), b = std::min(b, spanTo);
            }
            if (a >= b) continue;
            const std::uint8_t* line = l.picture->pixel(a, row - l.y);
            const int n = b - a;
            const int first = firstCovered(line, n);
            if (first == n) continue;
            from = std::min(from, l.x + a + first);
            to = std::max(to, l.x + a + lastCovered(line, n));
        }
    if (from >= to) return {0, 0};
    return {from - from % 2, to + to % 2};
}

// Draws the row pairs [pairFrom, pairTo) of `frame`: the rows that layers cover are converted to RGBA as
// YuvFrame::toRgba converts them, laid on where they cover them, and what they touched is converted back.
void drawPiece(YuvFrame& frame, int pairFrom, int pairTo, const std::vector<Placed>& layers, Scratch& s) {
    const int width = frame.width();
    s.spans.clear();
    bool any = false;
    for (int pair = pairFrom; pair < pairTo; ++pair) {
        s.spans.push_back(coveredSpan(pair, layers, width));
        any = any || s.spans.back().first < s.spans.back().second;
    }
    if (!any) return;
    // The whole piece at once: the converter is made for a number of rows, which stays the same so.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    s.rgba.resize(stride * static_cast<std::size_t>(pairTo - pairFrom) * 2 + YuvFrame::convertSpare);
    frame.toRgbaPacked(2 * pairFrom, 2 * pairTo, s.rgba.data());

    const Yuv420Planes planes = frame.planes();
    for (int pair = pairFrom; pair < pairTo; ++pair) {
        const auto [from, to] = s.spans[static_cast<std::size_t>(pair - pairFrom)];
        if (from >= to) continue;
        const int n = to - from;
        s.touched.assign(static_cast<std::size_t>(n) * 2, 0);
        s.yuv.resize(static_cast<std::size_t>(n) * 3);
        s.blocks.resize(static_cast<std::size_t>(n) / 2);
        std::uint8_t* rows = s.rgba.data() + stride * static_cast<std::size_t>(pair - pairFrom) * 2 +
                             static_cast<std::size_t>(from) * 4;
        for (const Placed& l : layers)
            for (int r = 0; r < 2; ++r) {
                const int row = 2 * pair + r;
                if (row < l.top || row >= l.bottom) continue;
                const int a = std::max(l.left, from), b = std::min(l.right, to);
                if (a >= b) continue;
                layPixels(reinterpret_cast<std::uint32_t*>(rows + stride * static_cast<std::size_t>(r)) + (a - from),
                          l.picture->pixel(a - l.x, row - l.y), b - a, l.fade,
                          s.touched.data() + static_cast<std::size_t>(r) * n + (a - from), s);
            }

        // Converted whole, then only what the layers touched goes into the planes.
        std::uint8_t* y0 = s.yuv.data();
        std::uint8_t* y1 = y0 + n;
        std::uint8_t* u = y1 + n;
        std::uint8_t* v = u + n / 2;
        rgbaToYuv420(rows, static_cast<int>(stride), false, n, 0, 2, Yuv420Planes{y0, u, v, n, n / 2, n / 2});
        std::uint8_t* luma0 = planes.y + static_cast<std::ptrdiff_t>(2 * pair) * planes.yStride + from;
        std::uint8_t* luma1 = luma0 + planes.yStride;
        std::uint8_t* cb = planes.u + static_cast<std::ptrdiff_t>(pair) * planes.uStride + from / 2;
        std::uint8_t* cr = planes.v + static_cast<std::ptrdiff_t>(pair) * planes.vStride + from / 2;
        const std::uint8_t* t0 = s.touched.data();
        keepTouched(luma0, y0, t0, n);
        keepTouched(luma1, y1, t0 + n, n);
        blocksTouched(s.blocks.data(), t0, t0 + n, n / 2);
        keepTouched(cb, u, s.blocks.data(), n / 2);
        keepTouched(cr, v, s.blocks.data(), n / 2);
    }
}

void copyRows(const Yuv420Planes& to, const Yuv420Planes& from, int width, int pairFrom, int pairTo) {
    for (int pair = pairFrom; pair < pairTo; ++pair) {
        for (int row = 2 * pair; row < 2 * pair + 2; ++row)
            std::memcpy(to.y + static_cast<std::ptrdiff_t>(row) * to.yStride,
                        from.y + static_cast<std::ptrdiff_t>(row) * from.yStride, static_cast<std::size_t>(width));
        std::memcpy(to.u + static_cast<std::ptrdiff_t>(pair) * to.uStride,
                    from.u + static_cast<std::ptrdiff_t>(pair) * from.uStride, static_cast<std::size_t>(width / 2));
        std::memcpy(to.v + static_cast<std::ptrdiff_t>(pair) * to.vStride,
                    from.v + static_cast<std::ptrdiff_t>(pair) * from.vStride, static_cast<std::size_t>(width / 2));
    }
}

}  // namespace

void blendOver(YuvFrame& frame, const std::vector<Layer>& layers, const YuvFrame* source) {
    const int width = frame.width(), height = frame.height();
    if (source && (source->width() != width || source->height() != height))
        throw RenderError("pictures of different sizes");
    std::vector<Placed> placed;
    int top = height, bottom = 0;
    for (const Layer& layer : layers) {
        if (!layer.picture || !(layer.opacity > 0)) continue;
        const Bitmap& p = *layer.picture;
        Placed l{&p, layer.x, layer.y, std::max(layer.x, 0), std::min(layer.x + p.width, width), std::max(layer.y, 0),
                 std::min(layer.y + p.height, height), static_cast<float>(std::min(layer.opacity, 1.0)),
                 p.knowsRowSpans()};
        if (l.left >= l.right || l.top >= l.bottom) continue;
        top = std::min(top, l.top);
        bottom = std::max(bottom, l.bottom);
        placed.push_back(l);
    }
    // The row pairs to go through: those the layers lie over, or every one when the pixels come first, in
    // pieces that start at whole multiples of their size (so that pieces stay of the same size).
    constexpr int pairsPerPiece = 16;
    const int pairs = height / 2;
    const int pairFrom = source || placed.empty() ? 0 : top / 2 / pairsPerPiece * pairsPerPiece;
    const int coveredTo = ((bottom + 1) / 2 + pairsPerPiece - 1) / pairsPerPiece * pairsPerPiece;
    const int pairTo = source ? pairs : placed.empty() ? 0 : std::min(pairs, coveredTo);
    if (pairFrom >= pairTo) return;

    const Yuv420Planes planes = frame.planes();
    const Yuv420Planes from = source ? source->planes() : Yuv420Planes{};
    // Rows of the pieces [a, b) of pairs.
    const auto work = [&](int a, int b) {
        thread_local Scratch scratch;
        for (int piece = a; piece < b; piece += pairsPerPiece) {
            const int to = std::min(b, piece + pairsPerPiece);
            if (source) copyRows(planes, from, width, piece, to);
            if (!placed.empty()) drawPiece(frame, piece, to, placed, scratch);
        }
    };
    // Small drawings stay on this thread: handing work over costs more than it saves. Larger ones are
    // shared out in bands of whole pieces.
    const std::int64_t area = static_cast<std::int64_t>(bottom - top) * width;
    if (area < 256 * 1024 || pairTo - pairFrom <= pairsPerPiece) return work(pairFrom, pairTo);
    RowBands::run(pairTo - pairFrom, pairsPerPiece,
                  [&](int bandFrom, int bandTo) { work(pairFrom + bandFrom, pairFrom + bandTo); });
}

}  // namespace kestrune::PlainFrame
