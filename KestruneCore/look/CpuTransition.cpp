#include "KestruneCore/look/CpuTransition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "KestruneCore/document/Colour.h"
#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/look/ShaderTransition.h"

namespace kestrune {

struct CpuTransition::Kept {
    // The outgoing picture: its encoded values (r, g, b) and those decoded again (lr, lg, lb), what the
    // kernel gives where it shows the outgoing picture alone. The noise field: the warp's offsets in r and
    // g, the noise in b.
    std::vector<float> r, g, b, lr, lg, lb;
};

namespace {

#define KESTRUNE_ROW_LOOP __attribute__((target_clones("avx512f", "avx2", "default")))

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
float toHalf(float v) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    return std::bit_cast<float>((u + 0x0fffu + ((u >> 13) & 1u)) & ~0x1fffu);
}

/// The engine's sRGB encoding (the exact curve, odd about 0) in a half float. The kernels hold what lies
/// below 0 at 0 only after reading between pixels.
float encodedValue(float l) {
    const float a = std::fabs(l);
    const float e = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return toHalf(std::copysign(e, l));
}

/// The kernels' decoding of what they return (the exact curve, nothing below 0).
float decodedValue(float c) {
    c = std::max(c, 0.0f);
    return c <= 0.04045f ? c * (1.0f / 12.92f) : std::pow((c + 0.055f) * (1.0f / 1.055f), 2.4f);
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
        for (auto* plane : {&made->r, &made->g, &made->b, &made->lr, &made->lg, &made->lb}) plane->resize(n);
        std::vector<float>* encoded[3] = {&made->r, &made->g, &made->b};
        std::vector<float>* decoded[3] = {&made->lr, &made->lg, &made->lb};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(x);
                // Over black: the premultiplied colour as it is.
                for (int k = 0; k < 3; ++k) {
                    const float e = encodedValue(channel(*px, x, y, k));
                    (*encoded[k])[at] = e;
                    (*decoded[k])[at] = decodedValue(std::max(e, 0.0f));
                }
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

/// A picture's three planes read between pixels at the canvas point of uv (kept half a pixel inside the
/// canvas), as the kernels' filtered reads give them.
struct Between {
    const float* planes[3];
    int width, height;

    void at(float u, float v, float out[3]) const {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        const float px = std::clamp(std::clamp(u, 0.0f, 1.0f) * w, 0.5f, w - 0.5f) - 0.5f;
        const float py = std::clamp(std::clamp(v, 0.0f, 1.0f) * h, 0.5f, h - 0.5f) - 0.5f;
        const float fx0 = std::floor(px), fy0 = std::floor(py);
        const float fx = px - fx0, fy = py - fy0;
        const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
        const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
        const std::size_t row0 = static_cast<std::size_t>(y0) * static_cast<std::size_t>(width);
        const std::size_t row1 = static_cast<std::size_t>(y1) * static_cast<std::size_t>(width);
        for (int k = 0; k < 3; ++k) {
            const float* p = planes[k];
            const float top = p[row0 + x0] + (p[row0 + x1] - p[row0 + x0]) * fx;
            const float bottom = p[row1 + x0] + (p[row1 + x1] - p[row1 + x0]) * fx;
            out[k] = top + (bottom - top) * fy;
        }
    }
};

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
        const float radius = 1.2f * pr * corner;
        const float on = pr < 0.0001f ? 0.0f : 1.0f;
        const float strength = 4.0f * pr * (1.0f - pr);
        const float vy = v - 0.5f;
        for (int x = 0; x < width; ++x) {
            const std::size_t at = first + static_cast<std::size_t>(x);
            const float vx = ((static_cast<float>(x) + 0.5f) / w - 0.5f) * aspect;
            const float dist = std::sqrt(vx * vx + vy * vy);
            const float edge = smooth(radius + 0.003f, radius - 0.003f, dist) * on;
            const float d = dist - radius;
            // Far from the edge the rings add less than 1e-5: the pictures show as they are.
            float glow = 0;
            if (std::fabs(d) < 0.8f && strength > 0.0f)
                glow = (std::exp(-25.0f * std::fabs(d)) + 0.5f * std::exp(-20.0f * std::fabs(d + 0.04f)) +
                        0.25f * std::exp(-15.0f * std::fabs(d + 0.08f))) *
                       strength;
            if (glow == 0.0f && edge == 1.0f) {
                for (float* c : rows) c[x] = std::max(c[x], 0.0f);
            } else if (glow == 0.0f && edge == 0.0f) {
                r[x] = out.lr[at], g[x] = out.lg[at], b[x] = out.lb[at];
            } else {
                const float a[3] = {std::max(out.r[at], 0.0f), std::max(out.g[at], 0.0f), std::max(out.b[at], 0.0f)};
                for (int k = 0; k < 3; ++k) {
                    const float in = std::max(encodedValue(rows[k][x]), 0.0f);
                    rows[k][x] = decodedValue(a[k] * (1.0f - edge) + in * edge + 0.6f * bright_[k] * glow);
                }
            }
        }
        return;
    }
    const Kept& field = *field_;
    const Between before{{out.r.data(), out.g.data(), out.b.data()}, width_, height_};
    const Between after{{incoming.r, incoming.g, incoming.b}, width_, height_};
    const float ending = pr >= 1.0f ? 0.0f : 1.0f;
    for (int x = 0; x < width; ++x) {
        const std::size_t at = first + static_cast<std::size_t>(x);
        const float u = (static_cast<float>(x) + 0.5f) / w;
        const float wx = (field.r[at] - 0.5f) * 0.4f, wy = (field.g[at] - 0.5f) * 0.4f;
        const float n = field.b[at];
        float a[3], bb[3];
        before.at(u + pr * wx, v + pr * wy, a);
        after.at(u - (1.0f - pr) * wx, v - (1.0f - pr) * wy, bb);
        const float e = smooth(pr - 0.08f, pr + 0.08f, n);
        const float ed = std::fabs(n - pr);
        const float em = smooth(0.1f, 0.0f, ed) * ending;
        const float toward = smooth(0.0f, 0.1f, ed);
        for (int k = 0; k < 3; ++k) {
            const float ec = dark_[k] + (bright_[k] - dark_[k]) * toward;
            const float in = std::max(bb[k], 0.0f), before = std::max(a[k], 0.0f);
            rows[k][x] = decodedValue(in * (1.0f - e) + before * e + 2.0f * ec * em);
        }
    }
}

}  // namespace kestrune
