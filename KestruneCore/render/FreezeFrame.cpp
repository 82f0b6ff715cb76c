#include "KestruneCore/render/FreezeFrame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "KestruneCore/image/ImageNode.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/media/VectorWidth.h"
#include "KestruneCore/render/FreezeRows.h"
#include "KestruneCore/render/GradedFrame.h"
#include "KestruneCore/render/RowBands.h"

namespace kestrune::FreezeFrame {

namespace {

#define KESTRUNE_ROW_LOOP __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

// Rows worked on at a time inside a band: a few dozen rows stay in the processor's cache from the sampling
// to the conversion to 4:2:0.
constexpr int rowsAtOnce = 16;

// The engine's curves for 8-bit values (its polynomials, so that a pixel decodes to what a pass reads).
float decodeSRGBUnit(float v) {
    if (v <= 0.04045f) return v * (1.0f / 12.92f);
    return (((-0.08986435749f * v + 0.4773593406f) * v + 0.5875111396f) * v + 0.02381919682f) * v + 0.00117468042f;
}

float decode709Unit(float v) {
    if (v < 0.081242858298635f) return v * (1.0f / 4.5f);
    return (((-0.04220938177f * v + 0.2133846209f) * v + 0.7252129107f) * v + 0.09845601185f) * v + 0.005155838378f;
}

struct Curves {
    std::array<float, 256> sRGB{};
    std::array<float, 256> bt709{};
    std::array<float, 256> linear{};
    Curves() {
        for (int k = 0; k < 256; ++k) {
            const float v = static_cast<float>(k) / 255.0f;
            sRGB[static_cast<std::size_t>(k)] = decodeSRGBUnit(v);
            bt709[static_cast<std::size_t>(k)] = decode709Unit(v);
            linear[static_cast<std::size_t>(k)] = v;
        }
    }
};

const Curves& curves() {
    static const Curves c;
    return c;
}

const float* curveOf(ColourSpace space) {
    switch (space) {
        case ColourSpace::sRGB:
            return curves().sRGB.data();
        case ColourSpace::bt709:
            return curves().bt709.data();
        default:
            return curves().linear.data();
    }
}

/// An 8-bit picture with straight alpha (rows top down) placed in image space by an axis-aligned map:
/// output point p reads the picture at (a·p.x + tx, d·p.y + ty), image space with y up.
struct Source {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    const float* curve = nullptr;
    float a = 1, d = 1, tx = 0, ty = 0;
    // The whole pixels the placed picture's extent touches: beyond them the engine draws none of it, also
    // where its bilinear edge would reach.
    ImageRect extent;
};

ImageRect pixelsTouched(const ImageRect& r) {
    constexpr double slack = 1e-6;
    return ImageRect::fromEdges(std::floor(r.minX() + slack), std::floor(r.minY() + slack),
                                std::ceil(r.maxX() - slack), std::ceil(r.maxY() - slack));
}

std::optional<Source> sourceOf(const Image& placed) {
    const ImageNode* n = placed.node().get();
    ImageTransform inverse;
    if (n->kind == ImageNode::Kind::transform) {
        inverse = n->inverse;
        n = n->inputs.front().get();
    }
    if (n->kind != ImageNode::Kind::source || !n->pixels) return std::nullopt;
    const ImagePixels& px = *n->pixels;
    if (px.format != ImagePixels::Format::rgba8 || px.premultiplied || n->extent.x != 0 || n->extent.y != 0)
        return std::nullopt;
    if (px.space != ColourSpace::sRGB && px.space != ColourSpace::bt709 && px.space != ColourSpace::linear)
        return std::nullopt;
    if (inverse.b != 0 || inverse.c != 0 || !(inverse.a > 0) || !(inverse.d > 0)) return std::nullopt;
    const double reach = 4.0 * maxImageSide;
    if (!(std::fabs(inverse.tx) < reach && std::fabs(inverse.ty) < reach && inverse.a < reach && inverse.d < reach))
        return std::nullopt;
    return Source{px.data(),
                  px.width,
                  px.height,
                  curveOf(px.space),
                  static_cast<float>(inverse.a),
                  static_cast<float>(inverse.d),
                  static_cast<float>(inverse.tx),
                  static_cast<float>(inverse.ty),
                  pixelsTouched(placed.extent())};
}

/// The backdrop's linear premultiplied pixels (rows bottom up) when it is such a picture over the canvas.
/// Kept pictures come back from the engine as floats or as half floats.
const ImagePixels* backdropOf(const Image& backdrop, int width, int height) {
    const ImageNode* n = backdrop.node().get();
    const ImageRect canvas{0, 0, static_cast<double>(width), static_cast<double>(height)};
    while (n->kind == ImageNode::Kind::crop && n->rect.contains(canvas)) n = n->inputs.front().get();
    if (n->kind != ImageNode::Kind::source || !n->pixels) return nullptr;
    const ImagePixels& px = *n->pixels;
    const bool floats = px.format == ImagePixels::Format::rgbaFloat &&
                        px.floats.size() == static_cast<std::size_t>(width) * height * 4;
    const bool halves = px.format == ImagePixels::Format::rgbaHalf &&
                        px.halves.size() == static_cast<std::size_t>(width) * height * 4;
    if (!(floats || halves) || px.width != width || px.height != height || n->extent.x != 0 || n->extent.y != 0)
        return nullptr;
    return &px;
}

/// Where each output column reads a source: the two picture columns around it (clamped into the picture)
/// and their weights (zero for a column outside the picture), over the output columns [from, to) that
/// read the picture at all.
struct Columns {
    std::vector<int> c0, c1;
    std::vector<float> w0, w1;
    int from = 0, to = 0;
    int first = 0, last = 0;  // the picture columns [first, last) those read
};

Columns columnsOf(const Source& s, int width) {
    Columns c;
    c.c0.resize(static_cast<std::size_t>(width)), c.c1.resize(static_cast<std::size_t>(width));
    c.w0.resize(static_cast<std::size_t>(width)), c.w1.resize(static_cast<std::size_t>(width));
    c.from = width, c.to = 0;
    for (int x = 0; x < width; ++x) {
        const float q = s.a * (static_cast<float>(x) + 0.5f) + s.tx - 0.5f;
        const float i = std::floor(q);
        const float f = q - i;
        const int k = static_cast<int>(i);
        const double centre = x + 0.5;
        const bool inside = centre >= s.extent.minX() && centre < s.extent.maxX();
        const bool in0 = inside && k >= 0 && k < s.width, in1 = inside && k + 1 >= 0 && k + 1 < s.width;
        const auto at = static_cast<std::size_t>(x);
        c.c0[at] = std::clamp(k, 0, s.width - 1), c.c1[at] = std::clamp(k + 1, 0, s.width - 1);
        c.w0[at] = in0 ? 1.0f - f : 0.0f, c.w1[at] = in1 ? f : 0.0f;
        if (in0 || in1) c.from = std::min(c.from, x), c.to = x + 1;
    }
    if (c.from >= c.to) c.from = c.to = 0;
    if (c.from < c.to) {
        c.first = c.c0[static_cast<std::size_t>(c.from)], c.last = c.c0[static_cast<std::size_t>(c.from)] + 1;
        for (int x = c.from; x < c.to; ++x) {
            const auto at = static_cast<std::size_t>(x);
            c.first = std::min({c.first, c.c0[at], c.c1[at]});
            c.last = std::max({c.last, c.c0[at] + 1, c.c1[at] + 1});
        }
    }
    return c;
}

/// One row of a frame in linear premultiplied light, a plane per channel.
struct Planes {
    std::vector<float> r, g, b, a;
    void resize(int width) {
        const auto n = static_cast<std::size_t>(width);
        r.resize(n), g.resize(n), b.resize(n), a.resize(n);
    }
};

/// One row of a picture read between its pixels, in linear premultiplied light, RGBA floats per pixel.
struct Row4 {
    std::vector<float> v;
    void resize(int width) { v.resize(static_cast<std::size_t>(width) * 4); }
    float* data() { return v.data(); }
    const float* data() const { return v.data(); }
};

/// Picture row `row` (top down) read between columns as `c` says, into `out` over c.from … c.to.
void horizontal(const Source& s, const Columns& c, int row, Row4& decoded, Row4& out) {
    const std::uint8_t* line = s.data + static_cast<std::size_t>(row) * static_cast<std::size_t>(s.width) * 4;
    if (freezeRows::available()) {
        // Output rows read the picture's rows downwards.
        const std::uint8_t* next = row + 1 < s.height ? line + static_cast<std::size_t>(s.width) * 4 : nullptr;
        freezeRows::wide::decodeRow(line, next, s.curve, c.first, c.last, decoded.data());
        freezeRows::wide::between(decoded.data(), c.c0.data(), c.c1.data(), c.w0.data(), c.w1.data(), out.data(),
                                  c.from, c.to);
        return;
    }
    freezeRows::plain::decodeRow(line, s.curve, c.first, c.last, decoded.data());
    freezeRows::plain::between(decoded.data(), c.c0.data(), c.c1.data(), c.w0.data(), c.w1.data(), out.data(), c.from,
                               c.to);
}

/// The rows of a source read between pixels, the last two kept: output rows next to each other mostly
/// read the same picture rows.
struct RowReader {
    const Source* source = nullptr;
    const Columns* columns = nullptr;
    std::array<Row4, 2> rows;
    std::array<int, 2> which{-1, -1};
    int next = 0;
    Row4 decoded;  // a picture row, decoded

    const Row4& row(int r) {
        for (int k = 0; k < 2; ++k)
            if (which[static_cast<std::size_t>(k)] == r) return rows[static_cast<std::size_t>(k)];
        Row4& p = rows[static_cast<std::size_t>(next)];
        which[static_cast<std::size_t>(next)] = r;
        next ^= 1;
        horizontal(*source, *columns, r, decoded, p);
        return p;
    }
};

/// Where the source's pixels at output row y (top down, of `height` rows) are read: between which of its
/// rows, at what weights; false where the row reads none of the picture.
bool rowsAt(RowReader& reader, int y, int height, freezeRows::StillRow& out) {
    const Source& s = *reader.source;
    const Columns& c = *reader.columns;
    if (c.from >= c.to) return false;
    const float py = static_cast<float>(height - y) - 0.5f;
    const float q = s.d * py + s.ty - 0.5f;
    const float i = std::floor(q);
    const float f = q - i;
    const int k = static_cast<int>(i);  // the picture row below the point, counted from the bottom
    const double centre = height - y - 0.5;
    const bool inside = centre >= s.extent.minY() && centre < s.extent.maxY();
    const bool in0 = inside && k >= 0 && k < s.height, in1 = inside && k + 1 >= 0 && k + 1 < s.height;
    if (!in0 && !in1) return false;
    if (in0 && in1) {
        const Row4& lo = reader.row(s.height - 1 - k);
        const Row4& hi = reader.row(s.height - 2 - k);
        out = {lo.data(), hi.data(), 1.0f - f, f, c.from, c.to};
    } else {
        const Row4& one = reader.row(in0 ? s.height - 1 - k : s.height - 2 - k);
        out = {one.data(), nullptr, in0 ? 1.0f - f : f, 0.0f, c.from, c.to};
    }
    return true;
}

/// The source's pixels at output row y (top down, of `height` rows) over columns from … to, in `out`;
/// false where the row reads none of the picture.
bool sampleRow(RowReader& reader, int y, int height, Row4& out) {
    freezeRows::StillRow rows;
    if (!rowsAt(reader, y, height, rows)) return false;
    freezeRows::plain::sample(rows, out.data());
    return true;
}

/// `top` (premultiplied RGBA) over `under` in place, over columns from … to.
KESTRUNE_ROW_LOOP void over(const float* __restrict top, float* __restrict ur, float* __restrict ug,
                            float* __restrict ub, float* __restrict ua, int from, int to) {
    for (int x = from; x < to; ++x) {
        const float* t = top + static_cast<std::size_t>(x) * 4;
        const float k = 1.0f - t[3];
        ur[x] = t[0] + ur[x] * k;
        ug[x] = t[1] + ug[x] * k;
        ub[x] = t[2] + ub[x] * k;
        ua[x] = t[3] + ua[x] * k;
    }
}

/// The marker colour (premultiplied `m`, straight `cs`) covering `cover[x]`·`coverY` multiplied onto the
/// row, as the engine's multiply blend: (1 − αb)·s + (1 − αs)·b + αs·b·Cs.
KESTRUNE_ROW_LOOP void multiplyRow(const float* __restrict cover, float coverY, std::array<float, 4> m,
                                   std::array<float, 3> cs, float* __restrict r, float* __restrict g,
                                   float* __restrict b, float* __restrict a, int from, int to) {
    for (int x = from; x < to; ++x) {
        const float k = cover[x] * coverY;
        const float sa = m[3] * k;
        const float ba = a[x];
        const float keep = 1.0f - sa;
        r[x] = (1.0f - ba) * m[0] * k + keep * r[x] + sa * r[x] * cs[0];
        g[x] = (1.0f - ba) * m[1] * k + keep * g[x] + sa * g[x] * cs[1];
        b[x] = (1.0f - ba) * m[2] * k + keep * b[x] + sa * b[x] * cs[2];
        a[x] = sa + ba - sa * ba;
    }
}

/// The crop's coverage of the pixel centred at c by [lo, hi): its edges off whole pixels cover in part.
float coverage(double c, double lo, double hi) {
    const float p = static_cast<float>(c);
    return std::clamp(p - static_cast<float>(lo) + 0.5f, 0.0f, 1.0f) *
           std::clamp(static_cast<float>(hi) - p + 0.5f, 0.0f, 1.0f);
}

/// A scene made ready for drawing: its pictures' pixels and where each output pixel reads them.
struct Prepared {
    const ImagePixels* backdrop = nullptr;
    std::optional<Source> still;
    Columns stillColumns;
    struct Step {
        bool oval = false;
        // marker
        std::vector<float> cover;
        double bottom = 0, top = 0;
        // ring
        Source ring;
        Columns columns;
    };
    std::vector<Step> steps;
    std::array<float, 4> marker{};
    std::array<float, 3> markerStraight{};
    std::array<float, 4> under{};
    int width = 0, height = 0;
};

Prepared prepare(const Scene& scene, int width, int height) {
    Prepared p;
    p.width = width, p.height = height;
    p.backdrop = backdropOf(scene.backdrop, width, height);
    if (!scene.still.isEmpty()) {
        p.still = sourceOf(scene.still);
        if (p.still) p.stillColumns = columnsOf(*p.still, width);
    }
    for (const Mark& mark : scene.marks) {
        Prepared::Step step;
        step.oval = mark.oval;
        if (mark.oval) {
            if (mark.ring.isEmpty()) continue;
            const std::optional<Source> ring = sourceOf(mark.ring);
            if (!ring) continue;
            step.ring = *ring;
            step.columns = columnsOf(step.ring, width);
        } else {
            const ImageRect& r = mark.area;
            if (!(r.width > 0 && r.height > 0)) continue;
            step.cover.resize(static_cast<std::size_t>(width));
            for (int x = 0; x < width; ++x)
                step.cover[static_cast<std::size_t>(x)] = coverage(x + 0.5, r.minX(), r.maxX());
            step.bottom = r.minY(), step.top = r.maxY();
        }
        p.steps.push_back(std::move(step));
    }
    const ImageColour& m = markerColour();
    p.marker = {float(m.r * m.a), float(m.g * m.a), float(m.b * m.a), float(m.a)};
    p.markerStraight = {float(m.r), float(m.g), float(m.b)};
    const ImageColour& u = scene.background;
    p.under = {float(u.r * u.a), float(u.g * u.a), float(u.b * u.a), float(u.a)};
    return p;
}

/// Rows [top, bottom) of the frame into RGBA rows at `out` (`stride` bytes apart, the first for row top).
void drawRows(const Prepared& p, int top, int bottom, std::uint8_t* out, std::size_t stride) {
    const int width = p.width;
    thread_local Planes frame;
    thread_local Row4 sampled;
    thread_local RowReader stillRows;
    thread_local std::vector<RowReader> ringRows;
    frame.resize(width), sampled.resize(width);
    for (auto& row : stillRows.rows) row.resize(width);
    if (p.still) stillRows.decoded.resize(p.still->width);
    stillRows.which = {-1, -1};
    stillRows.source = p.still ? &*p.still : nullptr;
    stillRows.columns = &p.stillColumns;
    ringRows.resize(p.steps.size());
    for (std::size_t k = 0; k < p.steps.size(); ++k) {
        RowReader& reader = ringRows[k];
        for (auto& row : reader.rows) row.resize(width);
        reader.decoded.resize(p.steps[k].ring.width);
        reader.which = {-1, -1};
        reader.source = &p.steps[k].ring;
        reader.columns = &p.steps[k].columns;
    }
    thread_local std::vector<std::uint32_t> encoded;
    encoded.resize(static_cast<std::size_t>(width));
    thread_local std::vector<float> backdropRow;
    backdropRow.resize(static_cast<std::size_t>(width) * 4);

    for (int y = top; y < bottom; ++y) {
        const std::size_t bgRow = static_cast<std::size_t>(p.height - 1 - y) * width * 4;
        freezeRows::StillRow still;
        if (!p.still || !rowsAt(stillRows, y, p.height, still)) still = {};
        if (p.backdrop->format == ImagePixels::Format::rgbaHalf && freezeRows::available()) {
            // The still sampled and the backdrop's halves widened as they are read.
            const std::uint16_t* next = y + 1 < bottom ? p.backdrop->halves.data() + bgRow - 4 * width : nullptr;
            freezeRows::wide::stillOverBackdropHalves(still, p.backdrop->halves.data() + bgRow, next, frame.r.data(),
                                                      frame.g.data(), frame.b.data(), frame.a.data(), width);
        } else {
            // Outside the columns that read the still, the still is clear.
            std::fill(sampled.v.begin(), sampled.v.end(), 0.0f);
            freezeRows::plain::sample(still, sampled.data());
            const float* bg = p.backdrop->floats.data() + bgRow;
            if (p.backdrop->format == ImagePixels::Format::rgbaHalf) {
                freezeRows::plain::widenHalves(p.backdrop->halves.data() + bgRow, backdropRow.data(),
                                               backdropRow.size());
                bg = backdropRow.data();
            }
            freezeRows::plain::overBackdrop(sampled.data(), bg, frame.r.data(), frame.g.data(), frame.b.data(),
                                            frame.a.data(), width);
        }
        const double centre = p.height - y - 0.5;
        for (std::size_t k = 0; k < p.steps.size(); ++k) {
            const Prepared::Step& step = p.steps[k];
            if (!step.oval) {
                const float k = coverage(centre, step.bottom, step.top);
                if (k <= 0) continue;
                multiplyRow(step.cover.data(), k, p.marker, p.markerStraight, frame.r.data(), frame.g.data(),
                            frame.b.data(), frame.a.data(), 0, width);
                continue;
            }
            if (!sampleRow(ringRows[k], y, p.height, sampled)) continue;
            over(sampled.data(), frame.r.data(), frame.g.data(), frame.b.data(), frame.a.data(), step.columns.from,
                 step.columns.to);
        }
        freezeRows::plain::encodeRow(frame.r.data(), frame.g.data(), frame.b.data(), frame.a.data(), p.under,
                                     encoded.data(), width);
        std::memcpy(out + static_cast<std::size_t>(y - top) * stride, encoded.data(), encoded.size() * 4);
    }
}

}  // namespace

Image Scene::composed() const {
    Image picture = still.isEmpty() ? backdrop : still.composited(backdrop);
    for (const Mark& mark : marks) {
        if (!mark.oval)
            picture = Image::colour(markerColour()).cropped(mark.area).blended(BlendMode::multiply, picture);
        else if (!mark.ring.isEmpty())
            picture = mark.ring.composited(picture);
    }
    return picture;
}

const ImageColour& markerColour() {
    static const ImageColour marker = ImageColour::encoded(0.6, 134.4 / 255, 45.0 / 255, 0.6);
    return marker;
}

bool drawable(const Scene& scene, int width, int height) {
    if (width <= 0 || height <= 0 || !backdropOf(scene.backdrop, width, height)) return false;
    if (!scene.still.isEmpty() && !sourceOf(scene.still)) return false;
    for (const Mark& mark : scene.marks)
        if (mark.oval && !mark.ring.isEmpty() && !sourceOf(mark.ring)) return false;
    return true;
}

void draw(const Scene& scene, YuvFrame& target, const std::vector<PlainFrame::Layer>& layers) {
    const int width = target.width(), height = target.height();
    const Prepared p = prepare(scene, width, height);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const Yuv420Planes planes = target.planes();
    RowBands::run(height, rowsAtOnce, [&](int rowFrom, int rowTo) {
        thread_local std::vector<std::uint8_t> band;
        band.resize(stride * rowsAtOnce);
        for (int top = rowFrom; top < rowTo; top += rowsAtOnce) {
            const int bottom = std::min(top + rowsAtOnce, rowTo);
            const int n = bottom - top;
            drawRows(p, top, bottom, band.data(), stride);
            PlainFrame::layBand(band.data(), width, n, stride, top, layers);
            const Yuv420Planes rows = planes.fromRow(top);
            rgbaToYuv420(band.data(), static_cast<int>(stride), false, width, 0, n, rows);
        }
    });
}

void draw(const Scene& scene, std::uint8_t* rgba, int width, int height, std::size_t stride) {
    const Prepared p = prepare(scene, width, height);
    RowBands::run(height, 2, [&](int rowFrom, int rowTo) {
        drawRows(p, rowFrom, rowTo, rgba + static_cast<std::size_t>(rowFrom) * stride, stride);
    });
}

void draw(const Scene& scene, YuvFrame& target, const GradedFrame::Look& look,
          const std::vector<PlainFrame::Layer>& layers) {
    const int width = target.width(), height = target.height();
    const Prepared p = prepare(scene, width, height);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const Yuv420Planes planes = target.planes();
    GradedFrame::draw(
        width, height, look, layers,
        [&](int top, int bottom, std::uint8_t* rgba) { drawRows(p, top, bottom, rgba, stride); },
        [&](int top, int bottom, std::uint8_t* rgba) {
            const Yuv420Planes rows = planes.fromRow(top);
            rgbaToYuv420(rgba, static_cast<int>(stride), false, width, 0, bottom - top, rows);
        });
}

void draw(const Scene& scene, std::uint8_t* rgba, int width, int height, std::size_t stride,
          const GradedFrame::Look& look) {
    const Prepared p = prepare(scene, width, height);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    GradedFrame::draw(
        width, height, look, {}, [&](int top, int bottom, std::uint8_t* band) { drawRows(p, top, bottom, band, row); },
        [&](int top, int bottom, std::uint8_t* band) { RowBands::writeRows(band, row, top, bottom, rgba, stride); });
}

}  // namespace kestrune::FreezeFrame
