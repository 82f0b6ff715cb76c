#include "KestruneCore/look/CpuTransition.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "KestruneCore/document/Colour.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/look/IrisVectors.h"
#include "KestruneCore/look/ShaderTransition.h"
#include "KestruneCore/look/UnfusedSteps.h"
#include "KestruneCore/media/VectorWidth.h"

namespace kestrune {

struct CpuTransition::Kept {
    // The outgoing picture: its encoded values. The noise field: the warp's offsets in r and g, the noise
    // in b.
    std::vector<float> r, g, b;
};

namespace {

#define KESTRUNE_ROW_LOOP __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

/// The linear premultiplied pixels (rows bottom up) of a picture read back from the engine, covering the
/// `width` × `height` canvas exactly; none for another picture.
const ImagePixels* pixelsOf(const Image& picture, int width, int height) {
    const ImageNode* n = picture.node().get();
    if (!n) return nullptr;
    const ImageRect canvas{0, 0, static_cast<double>(width), static_cast<double>(height)};
    while (n->kind == ImageNode::Kind::crop && n->rect.contains(canvas)) n = n->inputs.front().get();
    if (n->kind != ImageNode::Kind::source || !n->pixels) return nullptr;
    const ImagePixels& px = *n->pixels;
    const std::size_t values = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const bool floats = px.format == ImagePixels::Format::rgbaFloat && px.floats.size() == values;
    const bool halves = px.format == ImagePixels::Format::rgbaHalf && px.halves.size() == values;
    if (!(floats || halves) || px.width != width || px.height != height || n->extent.x != 0 || n->extent.y != 0)
        return nullptr;
    return &px;
}

/// A half float (binary16) widened, subnormals, infinities and NaNs included.
float widened(std::uint16_t h) {
    const std::uint32_t magnitude = h & 0x7fffu;
    std::uint32_t bits = std::bit_cast<std::uint32_t>(std::bit_cast<float>(magnitude << 13) * 0x1p112f);
    bits |= magnitude >= 0x7c00u ? 0x7f800000u : 0u;
    return std::bit_cast<float>(bits | ((h & 0x8000u) << 16));
}

/// Value `k` of the pixel at (x, y), y counted from the top.
float channel(const ImagePixels& px, int x, int y, int k) {
    const auto row = static_cast<std::size_t>(px.height - 1 - y);
    const std::size_t at = (row * static_cast<std::size_t>(px.width) + static_cast<std::size_t>(x)) * 4 +
                           static_cast<std::size_t>(k);
    return px.format == ImagePixels::Format::rgbaHalf ? widened(px.halves[at]) : px.floats[at];
}

/// A value rounded to the nearest half float (ties to even), as a texture of half floats holds it. Values
/// too small for a normal half float keep more of their digits than one would: they lie below 1e-4.
inline float toHalf(float v) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    return std::bit_cast<float>((u + 0x0fffu + ((u >> 13) & 1u)) & ~0x1fffu);
}

// 2^x and log2 x in plain arithmetic that vectorises: 2^x within 3e-7 of its value (the series of 2^f
// about the nearest whole number), log2 x within 2e-7 (the series of atanh): far finer than an 8-bit step.
inline float exp2Of(float x) {
    x = std::clamp(x, -126.0f, 126.0f);
    const float whole = std::floor(x + 0.5f);
    const float f = x - whole;
    const float p =
        ((((((0.0001540353f * f + 0.0013333558f) * f + 0.0096181291f) * f + 0.0555041087f) * f + 0.2402265070f) *
              f +
          0.6931471806f) *
             f +
         1.0f);
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(whole) + 127) << 23;
    return p * std::bit_cast<float>(bits);
}

// x > 0, finite.
inline float log2Of(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    // The mantissa in [√½, √2) and the exponent that goes with it.
    const std::uint32_t shifted = bits - 0x3f3504f3u;
    const auto exponent = static_cast<float>(static_cast<std::int32_t>(shifted) >> 23);
    const float m = std::bit_cast<float>((shifted & 0x007fffffu) + 0x3f3504f3u);
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    // 2/ln 2 · atanh s
    const float series =
        s * (2.885390082f + s2 * (0.961796694f + s2 * (0.577078016f + s2 * (0.412198583f + s2 * 0.320598898f))));
    return exponent + series;
}

/// The engine's sRGB encoding (the exact curve, odd about 0) in a half float.
inline float encodedValue(float l) {
    const float a = std::fabs(l);
    const float hi = 1.055f * exp2Of(log2Of(std::max(a, 1e-30f)) * (1.0f / 2.4f)) - 0.055f;
    const float e = a <= 0.0031308f ? a * 12.92f : hi;
    return toHalf(l < 0.0f ? -e : e);
}

/// The kernels' decoding of what they return (the exact curve, nothing below 0).
inline float decodedValue(float c) {
    c = std::max(c, 0.0f);
    const float hi = exp2Of(log2Of((c + 0.055f) * (1.0f / 1.055f)) * 2.4f);
    return c <= 0.04045f ? c * (1.0f / 12.92f) : hi;
}

/// smoothstep that also runs downhill when e0 > e1.
float smooth(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

/// Pictures worked out once and kept while their source lives (the latest two).
struct KeptPictures {
    std::mutex lock;
    struct Entry {
        std::weak_ptr<const ImageNode> source;
        int width = 0, height = 0;
        std::shared_ptr<const CpuTransition::Kept> kept;
    };
    std::vector<Entry> entries;

    template <typename Make>
    std::shared_ptr<const CpuTransition::Kept> get(const Image& source, int width, int height, const Make& make) {
        {
            std::lock_guard guard(lock);
            std::erase_if(entries, [](const Entry& e) { return e.source.expired(); });
            for (const Entry& e : entries)
                if (e.source.lock() == source.node() && e.width == width && e.height == height) return e.kept;
        }
        std::shared_ptr<const CpuTransition::Kept> made = make();
        if (!made) return nullptr;
        std::lock_guard guard(lock);
        if (entries.size() >= 2) entries.erase(entries.begin());
        entries.push_back({source.node(), width, height, made});
        return made;
    }
};

std::shared_ptr<const CpuTransition::Kept> encodedOutgoing(const Image& outgoing, int width, int height) {
    static KeptPictures kept;
    return kept.get(outgoing, width, height, [&]() -> std::shared_ptr<const CpuTransition::Kept> {
        const ImagePixels* px = pixelsOf(outgoing, width, height);
        if (!px) return nullptr;
        auto made = std::make_shared<CpuTransition::Kept>();
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        for (auto* plane : {&made->r, &made->g, &made->b}) plane->resize(n);
        std::vector<float>* encoded[3] = {&made->r, &made->g, &made->b};
        if (px->format == ImagePixels::Format::rgbaHalf) {
            // Half floats: each of them encoded once, and the pixels' values looked up.
            static const std::vector<float> table = [] {
                std::vector<float> t(65536);
                for (std::size_t h = 0; h < t.size(); ++h)
                    t[h] = encodedValue(widened(static_cast<std::uint16_t>(h)));
                return t;
            }();
            for (int y = 0; y < height; ++y) {
                const std::uint16_t* in = px->halves.data() + static_cast<std::size_t>(px->height - 1 - y) *
                                                                  static_cast<std::size_t>(px->width) * 4;
                const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                for (int k = 0; k < 3; ++k) {
                    float* out = encoded[k]->data() + row;
                    for (int x = 0; x < width; ++x) out[x] = table[in[4 * x + k]];
                }
            }
            return made;
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(x);
                // Over black: the premultiplied colour as it is.
                for (int k = 0; k < 3; ++k) (*encoded[k])[at] = encodedValue(channel(*px, x, y, k));
            }
        return made;
    });
}

std::shared_ptr<const CpuTransition::Kept> warpField(int width, int height) {
    const ImageRect canvas{0, 0, static_cast<double>(width), static_cast<double>(height)};
    const std::optional<Image> field = domainWarpField(canvas, 0.0f);
    if (!field) return nullptr;
    static KeptPictures kept;
    return kept.get(*field, width, height, [&]() -> std::shared_ptr<const CpuTransition::Kept> {
        const ImagePixels* px = pixelsOf(*field, width, height);
        if (!px) return nullptr;
        auto made = std::make_shared<CpuTransition::Kept>();
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        made->r.resize(n), made->g.resize(n), made->b.resize(n);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(x);
                made->r[at] = channel(*px, x, y, 0);
                made->g[at] = channel(*px, x, y, 1);
                made->b[at] = channel(*px, x, y, 2) + channel(*px, x, y, 3);
            }
        return made;
    });
}

/// A picture's three planes, `width` pixels wide, read between pixels at (x, y): whole-pixel coordinates
/// of the top-left pixel of the four around, kept inside the picture (the last row and column are read
/// twice there).
inline void between(const CpuTransition::Planes& picture, int width, float x, float y, float out[3]) {
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    const auto x0 = static_cast<std::size_t>(fx0);
    const std::size_t at = static_cast<std::size_t>(fy0) * static_cast<std::size_t>(width) + x0;
    const std::size_t right = fx > 0.0f ? 1 : 0;
    const std::size_t down = fy > 0.0f ? static_cast<std::size_t>(width) : 0;
    const float* planes[3] = {picture.r, picture.g, picture.b};
    for (int k = 0; k < 3; ++k) {
        const float* p = planes[k] + at;
        const float top = p[0] + (p[right] - p[0]) * fx;
        const float bottom = p[down] + (p[down + right] - p[down]) * fx;
        out[k] = top + (bottom - top) * fy;
    }
}

// The AVX-512 steps below stand in for plain arithmetic that is built for every processor and rounded after
// each step (see unfusedSteps).
#define KESTRUNE_AVX512 __attribute__((target("avx512f"), always_inline)) inline

using unfusedSteps::add;
using unfusedSteps::mul;
using unfusedSteps::sub;

/// The values of one plane at `at` and at `at` + 1 for 16 pixels (where `read` has them; 0 elsewhere): two
/// gathers of 8 pairs, split.
KESTRUNE_AVX512 void pairsAt(const float* plane, __m512i at, __mmask16 read, __m512& first, __m512& second) {
    const __m512d a = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), static_cast<__mmask8>(read),
                                               _mm512_castsi512_si256(at), plane, 4);
    const __m256i high = _mm512_mask_extracti64x4_epi64(_mm256_setzero_si256(), 0xff, at, 1);
    const __m512d b =
        _mm512_mask_i32gather_pd(_mm512_setzero_pd(), static_cast<__mmask8>(read >> 8), high, plane, 4);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    first = _mm512_permutex2var_ps(_mm512_castpd_ps(a), even, _mm512_castpd_ps(b));
    second = _mm512_permutex2var_ps(_mm512_castpd_ps(a), odd, _mm512_castpd_ps(b));
}

/// between() for 16 pixels at once, their places at x and y, the three planes' values into out (16 apart);
/// false (and nothing read) when one of them would read the picture's last value as the first of a pair.
KESTRUNE_AVX512 bool between16(const CpuTransition::Planes& picture, int width, int last, const float* xs,
                               const float* ys, __m512 out[3]) {
    const __m512 x = _mm512_loadu_ps(xs), y = _mm512_loadu_ps(ys);
    // (The masked forms spare the compiler's warning about the unmasked ones' undefined start.)
    const __m512 fx0 = _mm512_mask_roundscale_ps(x, 0xffff, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 fy0 = _mm512_mask_roundscale_ps(y, 0xffff, y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512 fx = _mm512_sub_ps(x, fx0), fy = _mm512_sub_ps(y, fy0);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i at = _mm512_add_epi32(
        _mm512_mullo_epi32(_mm512_mask_cvttps_epi32(zero, 0xffff, fy0), _mm512_set1_epi32(width)),
        _mm512_mask_cvttps_epi32(zero, 0xffff, fx0));
    const __mmask16 right = _mm512_cmp_ps_mask(fx, _mm512_setzero_ps(), _CMP_GT_OQ);
    const __mmask16 down = _mm512_cmp_ps_mask(fy, _mm512_setzero_ps(), _CMP_GT_OQ);
    const __m512i below = _mm512_mask_add_epi32(at, down, at, _mm512_set1_epi32(width));
    if (_mm512_cmpge_epi32_mask(below, _mm512_set1_epi32(last)) != 0) return false;
    const float* planes[3] = {picture.r, picture.g, picture.b};
    for (int k = 0; k < 3; ++k) {
        __m512 p0, p1, q0, q1;
        pairsAt(planes[k], at, 0xffff, p0, p1);
        pairsAt(planes[k], below, down, q0, q1);
        // Without a step right or down, the pixel itself is read again.
        p1 = _mm512_mask_blend_ps(right, p0, p1);
        q0 = _mm512_mask_blend_ps(down, p0, q0);
        q1 = _mm512_mask_blend_ps(down, p1, _mm512_mask_blend_ps(right, q0, q1));
        const __m512 top = add(p0, mul(sub(p1, p0), fx));
        const __m512 bottom = add(q0, mul(sub(q1, q0), fx));
        out[k] = add(top, mul(sub(bottom, top), fy));
    }
    return true;
}

/// The two pictures read at their places and mixed by how far the outgoing one shows, for 16 pixels from x
/// on, as row() mixes them; false (and nothing written) when between16() leaves them to the plain loop.
__attribute__((target("avx512f"))) bool mixed16(const CpuTransition::Planes& before,
                                                const CpuTransition::Planes& incoming, int width, int last,
                                                const float* ax, const float* ay, const float* bx,
                                                const float* by, const float* e, float* const rows[3],
                                                int x) {
    __m512 a[3], in[3];
    if (!between16(before, width, last, ax + x, ay + x, a) ||
        !between16(incoming, width, last, bx + x, by + x, in))
        return false;
    const __m512 shown = _mm512_loadu_ps(e + x);
    for (int k = 0; k < 3; ++k) {
        // std::max(v, 0) keeps v unless 0 is greater: a value that is not a number is kept.
        const __m512 after = _mm512_max_ps(_mm512_setzero_ps(), in[k]);
        const __m512 outgoing = _mm512_max_ps(_mm512_setzero_ps(), a[k]);
        _mm512_storeu_ps(rows[k] + x, add(after, mul(sub(outgoing, after), shown)));
    }
    return true;
}

/// Whether the processor has AVX-512 (for the gathers above).
bool gathers() {
    static const bool g = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512f");
    return g;
}

/// Where the domain warp reads its two pictures along a row (whole-pixel coordinates as between() takes
/// them), how far the outgoing one shows (e) and the glowing front's strength and colour mix.
struct WarpRow {
    float *ax, *ay, *bx, *by, *e, *em, *toward;
};

/// The canvas point of uv kept half a pixel inside, less half a pixel: the coordinate between() reads.
inline float place(float uv, float size) { return std::clamp(std::clamp(uv, 0.0f, 1.0f) * size, 0.5f, size - 0.5f) - 0.5f; }

KESTRUNE_ROW_LOOP void warpPlaces(const float* __restrict qx, const float* __restrict qy,
                                  const float* __restrict noise, float* __restrict ax, float* __restrict ay,
                                  float* __restrict bx, float* __restrict by, float* __restrict e,
                                  float* __restrict em, float* __restrict toward, int width, float w, float h,
                                  float v, float pr) {
    const float ending = pr >= 1.0f ? 0.0f : 1.0f;
    for (int x = 0; x < width; ++x) {
        const float u = (static_cast<float>(x) + 0.5f) / w;
        const float wx = (qx[x] - 0.5f) * 0.4f, wy = (qy[x] - 0.5f) * 0.4f;
        ax[x] = place(u + pr * wx, w), ay[x] = place(v + pr * wy, h);
        bx[x] = place(u - (1.0f - pr) * wx, w), by[x] = place(v - (1.0f - pr) * wy, h);
        const float n = noise[x];
        const float ed = std::fabs(n - pr);
        e[x] = smooth(pr - 0.08f, pr + 0.08f, n);
        em[x] = smooth(0.1f, 0.0f, ed) * ending;
        toward[x] = smooth(0.0f, 0.1f, ed);
    }
}

/// The glowing front added to one channel's row and the row decoded.
KESTRUNE_ROW_LOOP void warpFront(float* __restrict c, const float* __restrict em, const float* __restrict toward,
                                 float dark, float bright, int width) {
    for (int x = 0; x < width; ++x) c[x] = decodedValue(c[x] + 2.0f * (dark + (bright - dark) * toward[x]) * em[x]);
}

/// A row of the iris: the incoming row's linear light in r, g, b on entry, the outgoing row's encoded
/// values in ar, ag, ab; `vy` the row's height from the centre, `radius` the circle's, `on` 0 before the
/// circle opens, `strength` the rings' (4p(1 − p)); the pixels from `from` on.
KESTRUNE_ROW_LOOP void irisRow(float* __restrict r, float* __restrict g, float* __restrict b,
                               const float* __restrict ar, const float* __restrict ag,
                               const float* __restrict ab, int from, int width, float aspect, float vy,
                               float radius, float on, float strength, const float* bright) {
    const float w = static_cast<float>(width);
    const float br = 0.6f * bright[0], bg = 0.6f * bright[1], bb = 0.6f * bright[2];
    for (int x = from; x < width; ++x) {
        const float vx = ((static_cast<float>(x) + 0.5f) / w - 0.5f) * aspect;
        const float dist = std::sqrt(vx * vx + vy * vy);
        const float edge = smooth(radius + 0.003f, radius - 0.003f, dist) * on;
        const float d = dist - radius;
        // e^x as 2^(x / ln 2)
        const float glow = (exp2Of(-36.06737602f * std::fabs(d)) + 0.5f * exp2Of(-28.85390082f * std::fabs(d + 0.04f)) +
                            0.25f * exp2Of(-21.64042561f * std::fabs(d + 0.08f))) *
                           strength;
        const float keep = 1.0f - edge;
        r[x] = decodedValue(std::max(ar[x], 0.0f) * keep + std::max(encodedValue(r[x]), 0.0f) * edge + br * glow);
        g[x] = decodedValue(std::max(ag[x], 0.0f) * keep + std::max(encodedValue(g[x]), 0.0f) * edge + bg * glow);
        b[x] = decodedValue(std::max(ab[x], 0.0f) * keep + std::max(encodedValue(b[x]), 0.0f) * edge + bb * glow);
    }
}

}  // namespace

bool CpuTransition::draws(std::string_view kind) { return kind == "sdf-iris" || kind == "domain-warp"; }

std::optional<CpuTransition> CpuTransition::of(const EditDocument::Transition& transition, double progress,
                                               const Image& outgoing, int width, int height) {
    if (!draws(transition.kind) || width <= 0 || height <= 0) return std::nullopt;
    CpuTransition made;
    made.kind_ = transition.kind == "sdf-iris" ? Kind::iris : Kind::warp;
    double q = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    q = q < 0.5 ? 2 * q * q : 1 - (2 - 2 * q) * (2 - 2 * q) / 2;
    made.progress_ = static_cast<float>(q);
    const std::optional<edit::Colour> colour =
        transition.color ? edit::Colour::parse(*transition.color) : std::nullopt;
    const ShaderPalette palette = shaderPalette(colour);
    made.dark_ = palette.dark, made.bright_ = palette.bright;
    made.width_ = width, made.height_ = height;
    made.outgoing_ = encodedOutgoing(outgoing, width, height);
    if (!made.outgoing_) return std::nullopt;
    if (made.kind_ == Kind::iris && irisVectors::available()) {
        // Each column's distance across from the circle's centre, as the row loop works it out.
        const float w = static_cast<float>(width), aspect = w / static_cast<float>(height);
        made.irisAcross_.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x)
            made.irisAcross_[static_cast<std::size_t>(x)] =
                ((static_cast<float>(x) + 0.5f) / w - 0.5f) * aspect;
    }
    if (made.kind_ == Kind::warp) {
        made.field_ = warpField(width, height);
        if (!made.field_) return std::nullopt;
    }
    return made;
}

KESTRUNE_ROW_LOOP void CpuTransition::encode(const float* linear, float* encoded, int n) {
    for (int i = 0; i < n; ++i) encoded[i] = encodedValue(linear[i]);
}

void CpuTransition::row(int row, float* r, float* g, float* b, const Planes& incoming) const {
    const int width = width_;
    const float w = static_cast<float>(width_), h = static_cast<float>(height_);
    const float pr = progress_;
    const std::size_t first = static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
    const Kept& out = *outgoing_;
    const float v = (static_cast<float>(row) + 0.5f) / h;
    float* const rows[3] = {r, g, b};
    if (kind_ == Kind::iris) {
        const float aspect = w / h;
        const float corner = std::sqrt(0.25f * aspect * aspect + 0.25f) / 1.0198f;
        const float radius = 1.2f * pr * corner, on = pr < 0.0001f ? 0.0f : 1.0f,
                    strength = 4.0f * pr * (1.0f - pr);
        const float *ar = out.r.data() + first, *ag = out.g.data() + first, *ab = out.b.data() + first;
        const int drawn =
            irisAcross_.empty()
                ? 0
                : irisVectors::draw(r, g, b, ar, ag, ab, width,
                                    {irisAcross_.data(), v - 0.5f, radius, on, strength, bright_.data()});
        irisRow(r, g, b, ar, ag, ab, drawn, width, aspect, v - 0.5f, radius, on, strength, bright_.data());
        return;
    }
    const Kept& field = *field_;
    thread_local std::vector<float> work;
    const auto n = static_cast<std::size_t>(width);
    work.resize(7 * n);
    WarpRow wr{work.data(), work.data() + n, work.data() + 2 * n, work.data() + 3 * n,
               work.data() + 4 * n, work.data() + 5 * n, work.data() + 6 * n};
    warpPlaces(field.r.data() + first, field.g.data() + first, field.b.data() + first, wr.ax, wr.ay, wr.bx, wr.by,
               wr.e, wr.em, wr.toward, width, w, h, v, pr);
    const Planes before{out.r.data(), out.g.data(), out.b.data()};
    const auto mixed = [&](int x) {
        // What the two pictures show at their places, read between pixels, mixed by the front.
        float a[3], in[3];
        between(before, width_, wr.ax[x], wr.ay[x], a);
        between(incoming, width_, wr.bx[x], wr.by[x], in);
        for (int k = 0; k < 3; ++k) {
            const float after = std::max(in[k], 0.0f);
            rows[k][x] = after + (std::max(a[k], 0.0f) - after) * wr.e[x];
        }
    };
    int x = 0;
    // 16 pixels at a time where the picture's values can be counted in ints.
    const std::size_t values = n * static_cast<std::size_t>(height_);
    if (gathers() && values <= static_cast<std::size_t>(INT_MAX / 2)) {
        const int last = static_cast<int>(values) - 1;
        for (; x + 16 <= width; x += 16)
            if (!mixed16(before, incoming, width, last, wr.ax, wr.ay, wr.bx, wr.by, wr.e, rows, x))
                for (int k = x; k < x + 16; ++k) mixed(k);
    }
    for (; x < width; ++x) mixed(x);
    for (int k = 0; k < 3; ++k) warpFront(rows[k], wr.em, wr.toward, dark_[k], bright_[k], width);
}

}  // namespace kestrune
