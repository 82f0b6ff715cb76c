#include "KestruneCore/render/CardFrame.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "KestruneCore/document/Keyframes.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/look/BRollLayer.h"
#include "KestruneCore/look/BRollMotion.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/media/VectorWidth.h"
#include "KestruneCore/render/CardLaying.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/LookSteps.h"
#include "KestruneCore/render/Renderer.h"
#include "KestruneCore/render/RowBands.h"

namespace kestrune::CardFrame {

namespace {

#define KESTRUNE_CARD_LOOP __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

// Rows worked on at a time inside a band: they stay in the processor's cache from the grade to the
// conversion to 4:2:0.
constexpr int rowsAtOnce = 16;

// The motions that only fade the card; the others move, scale, turn or cut it while they run.
bool fades(const std::string& kind) {
    for (const char* moving : {"pop", "drop", "zoom", "spin", "slide", "flip", "carousel", "swirl", "wipe"})
        if (kind == moving) return false;
    return true;
}

// The card's opacity at t as its entrance and exit leave it (the last motion that sets one wins); none
// while a motion moves it.
std::optional<double> opacityAt(const EditDocument::BRoll& broll, double t) {
    double opacity = 1;
    for (const auto* motion : {&broll.enter, &broll.exit}) {
        if (!*motion || (*motion)->kind == "cut") continue;
        const bool entering = motion == &broll.enter;
        const double p = layerMotionProgress(**motion, entering, broll.from, broll.to, t, 0.3);
        if (p >= 1) continue;
        if (p < 0) {
            opacity = 0;
            continue;
        }
        if (!fades((*motion)->kind)) return std::nullopt;
        opacity = edit::eased(edit::Easing::out, p);
    }
    return opacity;
}

// The shape the card's picture is cut to, as the look names it.
std::string shapeOf(const EditDocument::BRoll& broll) {
    if (broll.layout == "circle") return "circle";
    if (broll.shape) return *broll.shape;
    if (broll.radius && *broll.radius > 0) return "rounded";
    return "rect";
}

void addNumber(std::string& key, double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g,", v);
    key += text;
}

void addText(std::string& key, const std::optional<std::string>& text) {
    key += text ? "'" + *text + "'," : "-,";
}

// Everything the decoration depends on.
std::string decorationKey(const EditDocument::BRoll& broll, const ImageRect& R, const ImageRect& canvas, double s) {
    std::string key = shapeOf(broll) + "|";
    for (double v : {R.x, R.y, R.width, R.height, s, canvas.x, canvas.y, canvas.width, canvas.height,
                     broll.radius.value_or(0)})
        addNumber(key, v);
    if (broll.border) {
        key += "|border ";
        addNumber(key, broll.border->width);
        addText(key, broll.border->color);
    }
    if (broll.backing)
        for (const auto& card : *broll.backing) {
            key += "|backing ";
            addText(key, card.color);
            if (card.offset)
                for (double v : *card.offset) addNumber(key, v);
            key += "/";
            if (card.tilt) addNumber(key, *card.tilt);
        }
    if (broll.shadow.value_or(false)) key += "|shadow";
    return key;
}

// Decorations of the last few cards.
class DecorationCache {
public:
    static constexpr std::size_t maxEntries = 8;

    std::shared_ptr<const Decoration> find(const std::string& key) {
        std::lock_guard guard(lock_);
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : it->second;
    }
    void store(const std::string& key, std::shared_ptr<const Decoration> decoration) {
        std::lock_guard guard(lock_);
        if (entries_.size() >= maxEntries) entries_.clear();
        entries_.insert_or_assign(key, std::move(decoration));
    }

private:
    std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const Decoration>> entries_;
};

DecorationCache& decorations() {
    static DecorationCache cache;
    return cache;
}

float widened(std::uint16_t h) {
    const std::uint32_t magnitude = h & 0x7fffu;
    std::uint32_t bits = std::bit_cast<std::uint32_t>(std::bit_cast<float>(magnitude << 13) * 0x1p112f);
    bits |= magnitude >= 0x7c00u ? 0x7f800000u : 0u;
    return std::bit_cast<float>(bits | ((h & 0x8000u) << 16));
}

// `area` (whole pixels) of `image` rendered by the engine at its working precision, as linear premultiplied
// RGBA floats, rows top down; none when the engine hands back something else.
std::optional<std::vector<float>> rendered(const Image& image, const ImageRect& area) {
    const Image kept = ImageContext::forThisThread().renderImage(image, area);
    const ImageNode* n = kept.node().get();
    while (n && (n->kind == ImageNode::Kind::crop || n->kind == ImageNode::Kind::transform) && !n->inputs.empty())
        n = n->inputs.front().get();
    if (!n || n->kind != ImageNode::Kind::source || !n->pixels) return std::nullopt;
    const ImagePixels& px = *n->pixels;
    const int w = static_cast<int>(area.width), h = static_cast<int>(area.height);
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (px.width != w || px.height != h) return std::nullopt;
    const bool floats = px.format == ImagePixels::Format::rgbaFloat && px.floats.size() == count;
    const bool halves = px.format == ImagePixels::Format::rgbaHalf && px.halves.size() == count;
    if (!floats && !halves) return std::nullopt;
    std::vector<float> out(count);
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) {
        // The engine's rows run bottom to top.
        const std::size_t from = static_cast<std::size_t>(h - 1 - y) * row, to = static_cast<std::size_t>(y) * row;
        for (std::size_t i = 0; i < row; ++i) out[to + i] = floats ? px.floats[from + i] : widened(px.halves[from + i]);
    }
    return out;
}

// The decoration of a card drawn by the engine: its picture's cut as the look draws it (the rect's edges,
// then the shape's mask), and what the look draws under a clear picture (the border, backing cards and
// shadow).
std::shared_ptr<const Decoration> drawDecoration(const LookSteps& look, const TimelineLookups::ActiveBRoll& active,
                                                 const Image& source, double t, const ImageRect& canvas, double s) {
    const EditDocument::BRoll& broll = active.broll;
    const ImageRect R = outputRect(active.rect, canvas, s);
    const std::string shape = shapeOf(broll);
    // The picture's cut to its rect, where there is one, changes with its zoom: it is worked out per frame.
    std::optional<Image> cover;
    if (shape != "rect")
        cover = blendWithMask(Image::colour(ImageColour::white()).cropped(canvas),
                              look.shapeMask(shape, R, canvas, s * broll.radius.value_or(0)));
    // The card still and ungraded: its decoration alone, around a clear picture.
    EditDocument::BRoll still = broll;
    still.enter.reset(), still.exit.reset(), still.zoom.reset(), still.grade.reset();
    const Image clear = Image::colour(ImageColour::clear()).cropped(source.extent());
    const Image under = look.drawBRoll(EditDocument{}, active.index, still, clear, active.rect, t, canvas, s, false);
    // The placed picture does not reach beyond the rect's whole pixels but by a sliver of a pixel.
    ImageRect area = R.insetBy(-1, -1);
    if (!under.isEmpty()) area = area.unionWith(under.extent());
    area = area.integral().intersection(canvas);
    if (area.isEmpty() || area.width > maxImageSide || area.height > maxImageSide) return nullptr;
    std::optional<std::vector<float>> coverPixels, underPixels;
    if (cover) coverPixels = rendered(*cover, area);
    if (!under.isEmpty()) underPixels = rendered(under, area);
    if ((cover && !coverPixels) || (!under.isEmpty() && !underPixels)) return nullptr;
    auto d = std::make_shared<Decoration>();
    d->left = static_cast<int>(area.minX());
    d->top = static_cast<int>(canvas.maxY() - area.maxY());
    d->width = static_cast<int>(area.width);
    d->height = static_cast<int>(area.height);
    const std::size_t n = static_cast<std::size_t>(d->width) * static_cast<std::size_t>(d->height);
    d->cover.assign(n, 1.0f);
    if (coverPixels)
        for (std::size_t i = 0; i < n; ++i) d->cover[i] = (*coverPixels)[4 * i + 3];
    d->under = underPixels ? std::move(*underPixels) : std::vector<float>(4 * n, 0.0f);
    d->underPlain = plain(d->under.data(), d->under.size());
    return d;
}

// Where the output columns of a card's decoration read its picture: the two picture columns around
// each (clamped into the picture) and their weights, zero for a column outside the picture.
struct Columns {
    std::vector<int> c0, c1;
    std::vector<float> w0, w1;
};

Columns columnsOf(const Card& card, int pictureWidth) {
    const Decoration& d = *card.decoration;
    Columns c;
    const auto n = static_cast<std::size_t>(d.width);
    c.c0.resize(n), c.c1.resize(n), c.w0.resize(n), c.w1.resize(n);
    const auto a = static_cast<float>(card.scale), tx = static_cast<float>(card.tx);
    for (int i = 0; i < d.width; ++i) {
        const float q = a * (static_cast<float>(d.left + i) + 0.5f) + tx - 0.5f;
        const float fl = std::floor(q);
        const float f = q - fl;
        const int k = static_cast<int>(fl);
        const auto at = static_cast<std::size_t>(i);
        c.c0[at] = std::clamp(k, 0, pictureWidth - 1), c.c1[at] = std::clamp(k + 1, 0, pictureWidth - 1);
        // The cut's coverage of the column, as the engine's crop works it out at the pixel's centre.
        float covered = 1;
        const float px = static_cast<float>(d.left + i) + 0.5f;
        if (card.cut)
            covered = std::clamp(px - static_cast<float>(card.cut->minX()) + 0.5f, 0.0f, 1.0f) *
                      std::clamp(static_cast<float>(card.cut->maxX()) - px + 0.5f, 0.0f, 1.0f);
        if (card.shown && !(px >= static_cast<float>(card.shown->minX()) && px < static_cast<float>(card.shown->maxX())))
            covered = 0;
        c.w0[at] = k >= 0 && k < pictureWidth ? (1.0f - f) * covered : 0.0f;
        c.w1[at] = k + 1 >= 0 && k + 1 < pictureWidth ? f * covered : 0.0f;
    }
    return c;
}

struct RowPair {
    const float* lo[4];  // the picture row below the output row's centre, per channel
    const float* hi[4];  // the one above
    float v0, v1;        // their weights
};

// One output row of a card's picture sampled over the decoration's columns and cut, into the planes
// pr, pg, pb, pa (linear, premultiplied).
KESTRUNE_CARD_LOOP void sampleByPixel(const RowPair& rows, const Columns& c, const float* __restrict cover,
                                  float* __restrict pr, float* __restrict pg, float* __restrict pb,
                                  float* __restrict pa, int count) {
    const int* __restrict c0 = c.c0.data();
    const int* __restrict c1 = c.c1.data();
    const float* __restrict w0 = c.w0.data();
    const float* __restrict w1 = c.w1.data();
    float* const out[4] = {pr, pg, pb, pa};
    for (int k = 0; k < 4; ++k) {
        const float* __restrict lo = rows.lo[k];
        const float* __restrict hi = rows.hi[k];
        float* __restrict o = out[k];
        for (int x = 0; x < count; ++x) {
            const float below = lo[c0[x]] * w0[x] + lo[c1[x]] * w1[x];
            const float above = hi[c0[x]] * w0[x] + hi[c1[x]] * w1[x];
            o[x] = (below * rows.v0 + above * rows.v1) * cover[x];
        }
    }
}

// Columns [from, count) of one channel as sampleByPixel's loop draws them on processors with 512-bit
// registers (not vectorised: with fused multiply-adds as the compiler forms them there).
__attribute__((target("avx512f"), optimize("no-tree-vectorize"))) void sampleChannelByPixel(
    const float* __restrict lo, const float* __restrict hi, const Columns& c, float v0, float v1,
    const float* __restrict cover, float* __restrict o, int from, int count) {
    const int* __restrict c0 = c.c0.data();
    const int* __restrict c1 = c.c1.data();
    const float* __restrict w0 = c.w0.data();
    const float* __restrict w1 = c.w1.data();
    for (int x = from; x < count; ++x) {
        const float below = lo[c0[x]] * w0[x] + lo[c1[x]] * w1[x];
        const float above = hi[c0[x]] * w0[x] + hi[c1[x]] * w1[x];
        o[x] = (below * v0 + above * v1) * cover[x];
    }
}

__attribute__((target("avx512f"))) inline int smallest(__m512i v) {
    __m256i h = _mm256_min_epi32(_mm512_maskz_extracti64x4_epi64(0xff, v, 0), _mm512_maskz_extracti64x4_epi64(0xff, v, 1));
    __m128i q = _mm_min_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    q = _mm_min_epi32(q, _mm_shuffle_epi32(q, 0x4e));
    q = _mm_min_epi32(q, _mm_shuffle_epi32(q, 0xb1));
    return _mm_cvtsi128_si32(q);
}

__attribute__((target("avx512f"))) inline int largest(__m512i v) {
    __m256i h = _mm256_max_epi32(_mm512_maskz_extracti64x4_epi64(0xff, v, 0), _mm512_maskz_extracti64x4_epi64(0xff, v, 1));
    __m128i q = _mm_max_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    q = _mm_max_epi32(q, _mm_shuffle_epi32(q, 0x4e));
    q = _mm_max_epi32(q, _mm_shuffle_epi32(q, 0xb1));
    return _mm_cvtsi128_si32(q);
}

// 16 output columns at a time, with sampleByPixel's arithmetic: where the picture columns they read lie
// within 32 of each other, taken from two loads of each picture row by permutes, otherwise gathered.
__attribute__((target("avx512f"))) void sampleByBlocks(const RowPair& rows, const Columns& c,
                                                       const float* __restrict cover, float* pr, float* pg,
                                                       float* pb, float* pa, int count) {
    const int* c0 = c.c0.data();
    const int* c1 = c.c1.data();
    float* const out[4] = {pr, pg, pb, pa};
    const __m512 v0 = _mm512_set1_ps(rows.v0), v1 = _mm512_set1_ps(rows.v1);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m512i i0 = _mm512_loadu_si512(c0 + x), i1 = _mm512_loadu_si512(c1 + x);
        const int first = smallest(_mm512_mask_min_epi32(i0, 0xffff, i0, i1)), last = largest(_mm512_mask_max_epi32(i0, 0xffff, i0, i1));
        const __m512 w0 = _mm512_loadu_ps(c.w0.data() + x), w1 = _mm512_loadu_ps(c.w1.data() + x);
        const __m512 covered = _mm512_loadu_ps(cover + x);
        const bool near = last - first < 32;
        const __m512i at = _mm512_set1_epi32(first);
        const __m512i j0 = _mm512_sub_epi32(i0, at), j1 = _mm512_sub_epi32(i1, at);
        // Lanes of the two loads up to the last column read (none beyond the picture's row).
        const int span = last - first;
        const __mmask16 m0 = static_cast<__mmask16>(span >= 15 ? 0xffff : (2u << span) - 1);
        const __mmask16 m1 = static_cast<__mmask16>(span >= 31 ? 0xffff : span < 16 ? 0 : (2u << (span - 16)) - 1);
        for (int k = 0; k < 4; ++k) {
            const float* lo = rows.lo[k];
            const float* hi = rows.hi[k];
            __m512 lo0, lo1, hi0, hi1;
            if (near) {
                const __m512 la = _mm512_maskz_loadu_ps(m0, lo + first), lb = _mm512_maskz_loadu_ps(m1, lo + first + 16);
                const __m512 ha = _mm512_maskz_loadu_ps(m0, hi + first), hb = _mm512_maskz_loadu_ps(m1, hi + first + 16);
                lo0 = _mm512_permutex2var_ps(la, j0, lb), lo1 = _mm512_permutex2var_ps(la, j1, lb);
                hi0 = _mm512_permutex2var_ps(ha, j0, hb), hi1 = _mm512_permutex2var_ps(ha, j1, hb);
            } else {
                const __m512 none = _mm512_setzero_ps();
                lo0 = _mm512_mask_i32gather_ps(none, 0xffff, i0, lo, 4);
                lo1 = _mm512_mask_i32gather_ps(none, 0xffff, i1, lo, 4);
                hi0 = _mm512_mask_i32gather_ps(none, 0xffff, i0, hi, 4);
                hi1 = _mm512_mask_i32gather_ps(none, 0xffff, i1, hi, 4);
            }
            const __m512 below = _mm512_fmadd_ps(lo0, w0, _mm512_mul_ps(lo1, w1));
            const __m512 above = _mm512_fmadd_ps(hi0, w0, _mm512_mul_ps(hi1, w1));
            _mm512_storeu_ps(out[k] + x, _mm512_mul_ps(_mm512_fmadd_ps(below, v0, _mm512_mul_ps(above, v1)), covered));
        }
    }
    if (x < count)
        for (int k = 0; k < 4; ++k)
            sampleChannelByPixel(rows.lo[k], rows.hi[k], c, rows.v0, rows.v1, cover, out[k], x, count);
}

void sampleRow(const RowPair& rows, const Columns& c, const float* cover, float* pr, float* pg, float* pb, float* pa,
               int count) {
    static const bool blocks = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    if (blocks)
        sampleByBlocks(rows, c, cover, pr, pg, pb, pa, count);
    else
        sampleByPixel(rows, c, cover, pr, pg, pb, pa, count);
}

// Row y of a card's picture decoded: linear and premultiplied, a plane per channel.
void decodeRow(const ImagePixels& px, int y, float* r, float* g, float* b, float* a) {
    static const CpuGrade decoder = *CpuGrade::of(edit::Grade{});
    const auto w = static_cast<std::size_t>(px.width);
    const std::uint8_t* line = px.data() + static_cast<std::size_t>(y) * w * 4;
    decoder.applyLinear(line, px.width, px.height, y, r, g, b);
    for (std::size_t x = 0; x < w; ++x) {
        const float alpha = static_cast<float>(line[4 * x + 3]) * (1.0f / 255.0f);
        a[x] = alpha, r[x] *= alpha, g[x] *= alpha, b[x] *= alpha;
    }
}

// The rows of a card's picture decoded as a band of output rows reads them, the last few kept: each is
// decoded where it is read, while it is still in the processor's cache.
class PictureRows {
public:
    explicit PictureRows(const ImagePixels& px)
        : px_(&px), width_(static_cast<std::size_t>(px.width)), planes_(kept * 4 * width_) {}

    int height() const { return px_->height; }

    /// The planes (r, g, b, a) of picture row y (rows top down), decoded unless kept; they stay while the
    /// next row asked for is decoded.
    const float* const* row(int y) {
        for (int i = 0; i < kept; ++i)
            if (rows_[i] == y) return rowPlanes_[i];
        const int i = next_;
        next_ = (next_ + 1) % kept;
        float* p = planes_.data() + static_cast<std::size_t>(i) * 4 * width_;
        for (int j = 0; j < 4; ++j) rowPlanes_[i][j] = p + static_cast<std::size_t>(j) * width_;
        decodeRow(*px_, y, p, p + width_, p + 2 * width_, p + 3 * width_);
        rows_[i] = y;
        return rowPlanes_[i];
    }

private:
    static constexpr int kept = 4;
    const ImagePixels* px_;
    std::size_t width_;
    std::vector<float> planes_;
    const float* rowPlanes_[kept][4] = {};
    int rows_[kept] = {-1, -1, -1, -1};
    int next_ = 0;
};

const ImagePixels* pixelsOf(const Image& source) {
    const ImageNode* n = source.node().get();
    if (!n || n->kind != ImageNode::Kind::source || !n->pixels) return nullptr;
    const ImagePixels& px = *n->pixels;
    if (px.format != ImagePixels::Format::rgba8 || px.premultiplied || px.space != ColourSpace::bt709 ||
        n->extent.x != 0 || n->extent.y != 0 || px.width <= 0 || px.height <= 0 ||
        px.size() != static_cast<std::size_t>(px.width) * static_cast<std::size_t>(px.height) * 4)
        return nullptr;
    return &px;
}

// What a frame's card needs while its rows are drawn.
struct Prepared {
    const Card* card = nullptr;
    const ImagePixels* pixels = nullptr;
    Columns columns;
};

// The rows [top, bottom) of the frame, RGBA read by the caller into `band` (rows `stride` apart), drawn.
void drawRows(const Scene& scene, const std::vector<Prepared>& cards, std::vector<PictureRows>& pictures, int width,
              int height, int top, int bottom, std::uint8_t* band, std::size_t stride) {
    const auto n = static_cast<std::size_t>(width);
    thread_local std::vector<float> channels;
    channels.resize(3 * n);
    float *r = channels.data(), *g = r + n, *b = g + n;
    thread_local std::vector<float> sampled;
    for (int row = top; row < bottom; ++row) {
        std::uint8_t* p = band + static_cast<std::size_t>(row - top) * stride;
        bool carded = false;
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const Prepared& c = cards[i];
            const Decoration& d = *c.card->decoration;
            if (row < d.top || row >= d.top + d.height) continue;
            if (!carded) scene.grade.applyLinear(p, width, height, row, r, g, b);
            carded = true;
            sampled.resize(4 * static_cast<std::size_t>(d.width));
            PictureRows& pic = pictures[i];
            // The picture rows around the output row's centre (image space, y up).
            const auto py = static_cast<float>(height - row) - 0.5f;
            const float q = static_cast<float>(c.card->scale) * py + static_cast<float>(c.card->ty) - 0.5f;
            const float fl = std::floor(q);
            const float f = q - fl;
            const int k = static_cast<int>(fl);  // the picture row below the point, counted from the bottom
            const int pictureHeight = pic.height();
            const bool in0 = k >= 0 && k < pictureHeight, in1 = k + 1 >= 0 && k + 1 < pictureHeight;
            const int rowLo = std::clamp(pictureHeight - 1 - k, 0, pictureHeight - 1);
            const int rowHi = std::clamp(pictureHeight - 2 - k, 0, pictureHeight - 1);
            RowPair rows{};
            const float* const* lo = pic.row(rowLo);
            const float* const* hi = pic.row(rowHi);
            for (int j = 0; j < 4; ++j) rows.lo[j] = lo[j], rows.hi[j] = hi[j];
            float covered = 1;
            if (const auto& cut = c.card->cut)
                covered = std::clamp(py - static_cast<float>(cut->minY()) + 0.5f, 0.0f, 1.0f) *
                          std::clamp(static_cast<float>(cut->maxY()) - py + 0.5f, 0.0f, 1.0f);
            if (const auto& shown = c.card->shown;
                shown && !(py >= static_cast<float>(shown->minY()) && py < static_cast<float>(shown->maxY())))
                covered = 0;
            rows.v0 = in0 ? (1.0f - f) * covered : 0.0f;
            rows.v1 = in1 ? f * covered : 0.0f;
            const std::size_t line = static_cast<std::size_t>(row - d.top) * static_cast<std::size_t>(d.width);
            float *pr = sampled.data(), *pg = pr + d.width, *pb = pg + d.width, *pa = pb + d.width;
            sampleRow(rows, c.columns, d.cover.data() + line, pr, pg, pb, pa, d.width);
            c.card->grade.apply(pr, pg, pb, pa, d.width);
            layRow(pr, pg, pb, pa, d.under.data() + 4 * line, c.card->opacity, r + d.left, g + d.left, b + d.left,
                   d.width, d.underPlain);
        }
        if (carded) {
            // The finish over the cards and the picture they lie on.
            scene.whole.finish(r, g, b, width, height, row);
        } else {
            scene.whole.applyLinear(p, width, height, row, r, g, b);
        }
        scene.effects.before(r, g, b, width, height, row);
        CpuGrade::output(r, g, b, p, width);
    }
}

using ReadRows = std::function<void(int top, int bottom, std::uint8_t* rgba)>;
using WriteRows = std::function<void(int top, int bottom, std::uint8_t* rgba)>;

void drawScene(const Scene& scene, int width, int height, const ReadRows& read, const WriteRows& write) {
    std::vector<Prepared> prepared;
    for (const Card& card : scene.cards) {
        const ImagePixels* px = pixelsOf(card.source);
        if (!px || !card.decoration || !(card.opacity > 0)) continue;
        prepared.push_back({&card, px, columnsOf(card, px->width)});
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        thread_local std::vector<std::uint8_t> band;
        band.resize(stride * rowsAtOnce);
        // The cards' pictures are decoded row by row as this band reads them.
        std::vector<PictureRows> pictures;
        pictures.reserve(prepared.size());
        for (const Prepared& c : prepared) pictures.emplace_back(*c.pixels);
        for (int top = rowFrom; top < rowTo; top += rowsAtOnce) {
            const int bottom = std::min(top + rowsAtOnce, rowTo);
            read(top, bottom, band.data());
            drawRows(scene, prepared, pictures, width, height, top, bottom, band.data(), stride);
            write(top, bottom, band.data());
        }
    });
}

}  // namespace

std::optional<Scene> Scene::of(const edit::Grade& grade, const EditDocument& doc, double t, double scale) {
    const std::optional<CpuGrade> colour = CpuGrade::of(grade);
    std::optional<CpuEffects> effects = CpuEffects::at(doc, t, scale);
    if (!colour || !effects || effects->glows()) return std::nullopt;
    if (!effects->empty()) {
        // The effects are placed on the canvas; its size must be the picture's.
        const double w = scale * static_cast<double>(doc.format.width), h = scale * static_cast<double>(doc.format.height);
        if (w != std::floor(w) || h != std::floor(h)) return std::nullopt;
    }
    const double vignette = doc.grade ? doc.grade->vignette.value_or(0) : 0;
    const double grain = doc.grade ? doc.grade->grain.value_or(0) : 0;
    return Scene{*colour, colour->withFinish(vignette, grain, t, scale),
                 std::move(*effects), {}};
}

bool covers(const EditDocument::BRoll& broll, double t) {
    if (broll.sticker.value_or(false) || broll.glass.value_or(false) || broll.under) return false;
    if (broll.trail && *broll.trail > 0) return false;
    if (broll.tilt && *broll.tilt != 0) return false;
    return opacityAt(broll, t).has_value();
}

std::optional<Card> card(const EditDocument& doc, const LookSteps& look, const TimelineLookups::ActiveBRoll& active,
                         const Image& source, double t, const ImageRect& canvas, double scale) {
    const EditDocument::BRoll& broll = active.broll;
    if (!covers(broll, t) || !pixelsOf(source)) return std::nullopt;
    if (canvas.x != 0 || canvas.y != 0 || canvas.width != std::floor(canvas.width) ||
        canvas.height != std::floor(canvas.height) || !(scale > 0) || !std::isfinite(scale))
        return std::nullopt;
    const std::optional<PictureGrade> grade = PictureGrade::of(doc.grade.value_or(edit::Grade{}).merged(broll.grade));
    if (!grade) return std::nullopt;
    const ImageRect R = outputRect(active.rect, canvas, scale);
    if (!std::isfinite(R.x) || !std::isfinite(R.y) || !(R.width > 0) || !(R.height > 0) || R.isInfinite())
        return std::nullopt;
    // The picture placed as the look places it: fitted to cover the rect about its centre, then zoomed.
    const ImageRect E = source.extent();
    const ImagePoint centre{R.midX(), R.midY()};
    const double k = std::max(R.width / E.width, R.height / E.height);
    Image placed = source.transformed(ImageTransform::translation(-E.midX(), -E.midY())
                                          .then(ImageTransform::scale(k, k))
                                          .then(ImageTransform::translation(centre.x, centre.y)));
    if (const auto z = edit::Keyframes::value(broll.zoom, broll.from, broll.to, t, edit::Easing::linear);
        z && std::isfinite(*z) && *z != 1)
        placed = placed.transformed(ImageTransform::translation(-centre.x, -centre.y)
                                        .then(ImageTransform::scale(*z, *z))
                                        .then(ImageTransform::translation(centre.x, centre.y)));
    const ImageNode* n = placed.node().get();
    if (!n || n->kind != ImageNode::Kind::transform) return std::nullopt;
    const ImageTransform& inverse = n->inverse;
    if (inverse.b != 0 || inverse.c != 0 || !(inverse.a > 0) || inverse.a != inverse.d) return std::nullopt;

    const std::string key = decorationKey(broll, R, canvas, scale);
    std::shared_ptr<const Decoration> decoration = decorations().find(key);
    if (!decoration) {
        decoration = drawDecoration(look, active, source, t, canvas, scale);
        if (!decoration) return std::nullopt;
        decorations().store(key, decoration);
    }
    const std::optional<double> opacity = opacityAt(broll, t);
    // The look cuts the placed picture to its rect, which leaves a picture inside it as it is.
    std::optional<ImageRect> cut;
    if (!R.contains(placed.extent())) cut = R;
    // The grade's pass and the shape's are clear at pixel centres outside the cut picture.
    const edit::Grade merged = doc.grade.value_or(edit::Grade{}).merged(broll.grade);
    std::optional<ImageRect> shown;
    if (!merged.isEmpty() || shapeOf(broll) != "rect") shown = cut ? placed.extent().intersection(R) : placed.extent();
    return Card{source, inverse.a, inverse.tx, inverse.ty, cut, shown, *grade, std::move(decoration),
                static_cast<float>(std::clamp(*opacity, 0.0, 1.0))};
}

std::optional<Scene> scene(const Renderer& renderer, double t, double scale, const std::map<int, Image>& layers) {
    if (!GradedFrame::drawnWithCards(renderer, t, scale)) return std::nullopt;
    const EditDocument& doc = renderer.doc();
    std::optional<Scene> made = Scene::of(renderer.grade(t).value_or(edit::Grade{}), doc, t, scale);
    if (!made) return std::nullopt;
    const Renderer::Canvas cv = renderer.canvas(scale);
    for (const auto& active : renderer.windowedBRolls(t)) {
        const auto it = layers.find(static_cast<int>(active.index));
        if (it == layers.end()) {
            // A photo's card comes from the renderer's prepared pictures: left to the engine.
            if (renderer.photoURL(active.broll.clip)) return std::nullopt;
            continue;
        }
        std::optional<Card> c = card(doc, renderer.look(), active, it->second, t, cv.rect(), scale);
        if (!c) return std::nullopt;
        made->cards.push_back(std::move(*c));
    }
    return made;
}

void draw(const Scene& scene, const std::uint8_t* main, std::size_t mainStride, YuvFrame& target,
          const std::vector<PlainFrame::Layer>& layers) {
    const int width = target.width(), height = target.height();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const Yuv420Planes planes = target.planes();
    drawScene(
        scene, width, height,
        [&](int top, int bottom, std::uint8_t* band) {
            for (int y = top; y < bottom; ++y)
                std::copy_n(main + static_cast<std::size_t>(y) * mainStride, stride,
                            band + static_cast<std::size_t>(y - top) * stride);
        },
        [&](int top, int bottom, std::uint8_t* band) {
            PlainFrame::layBand(band, width, bottom - top, stride, top, layers);
            rgbaToYuv420(band, static_cast<int>(stride), false, width, 0, bottom - top, planes.fromRow(top));
        });
}

void draw(const Scene& scene, std::uint8_t* rgba, int width, int height, std::size_t stride) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    drawScene(
        scene, width, height,
        [&](int top, int bottom, std::uint8_t* band) { RowBands::readRows(rgba, stride, row, top, bottom, band); },
        [&](int top, int bottom, std::uint8_t* band) { RowBands::writeRows(band, row, top, bottom, rgba, stride); });
}

}  // namespace kestrune::CardFrame
