/*
 * Turns a shape name and a rectangle into a coverage mask as large as the canvas, and keeps masks
 * for reuse. `shapeMask` looks up a text key; on a miss `draw` traces the outline as a Cairo path,
 * fills it into an 8-bit alpha surface and hands the pixels to `Image::fromMask`. The outline
 * helpers add to the current path without filling it, so the one fill in `draw` paints whatever
 * they traced. The cache is touched only under `lock_`.
 */
#include "KestruneCore/look/ShapeMasks.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/TransitionFilters.h"

namespace kestrune {

namespace {

// Coordinates are held within ±limit before they reach Cairo, whose fixed-point numbers cannot hold
// more; a rect reaching that far is far outside any canvas (at most maxImageSide pixels).
constexpr double coordinateLimit = 1e6;
// NaN and both infinities become 0, not the limit; a finite 5e7 becomes 1e6.
double bounded(double v) { return std::isfinite(v) ? std::clamp(v, -coordinateLimit, coordinateLimit) : 0.0; }

// Casting a double outside the range of long long is undefined, so the value is clamped first. The
// cast drops the fraction towards zero: 0.9 and -0.9 both give 0.
long long truncated(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<long long>(std::clamp(v, -1e15, 1e15));
}

void polygon(cairo_t* cr, const std::vector<ImagePoint>& points) {
    if (points.empty()) return;
    cairo_move_to(cr, points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
}

void polygons(cairo_t* cr, const TransitionFilters::Path& path) {
    for (const auto& points : path.polygons) polygon(cr, points);
}

// Stairs: the bottom edge, then `count` flat steps from the right, each 5 % of the height lower than the one
// to its right.
void steps(cairo_t* cr, const ImageRect& r, int count) {
    cairo_move_to(cr, r.minX(), r.minY());
    cairo_line_to(cr, r.maxX(), r.minY());
    // Each pass draws one flat step from right to left, and the change of y at the next pass makes
    // the riser. For a 600 × 200 rect at the origin with 6 steps, k = 0 runs from x 600 to 500 at
    // y 200, and k = 5 from 100 to 0 at y 150.
    for (int k = 0; k < count; ++k) {
        const int j = count - k;
        const double y = r.maxY() - 0.05 * r.height * k;
        cairo_line_to(cr, r.minX() + j * r.width / count, y);
        cairo_line_to(cr, r.minX() + (j - 1) * r.width / count, y);
    }
    cairo_close_path(cr);
}

void roundedRectangle(cairo_t* cr, const ImageRect& r, double radius) {
    // A radius of 50 in a 60 × 40 rect is cut to 20, so that opposite arcs meet without crossing.
    const double rr = std::min(std::isfinite(radius) ? radius : 0.0, std::min(r.width, r.height) / 2);
    if (!(rr > 0)) {
        cairo_rectangle(cr, r.minX(), r.minY(), r.width, r.height);
        return;
    }
    using std::numbers::pi;
    // Starts a fresh subpath so that no line leads in from an earlier point. With y up, the arcs
    // run anticlockwise from the bottom right corner, and cairo_arc itself adds the straight edge
    // from the end of the previous arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - rr, r.minY() + rr, rr, -pi / 2, 0);
    cairo_arc(cr, r.maxX() - rr, r.maxY() - rr, rr, 0, pi / 2);
    cairo_arc(cr, r.minX() + rr, r.maxY() - rr, rr, pi / 2, pi);
    cairo_arc(cr, r.minX() + rr, r.minY() + rr, rr, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

// Builds the outline of `shape` in G, in image-space coordinates (y up).
void outline(cairo_t* cr, std::string_view shape, const ImageRect& g, double radius) {
    const double w = g.width, h = g.height;
    if (shape == "circle") {
        // A zero scale would put the context into an error state; returning with no path gives a
        // clear mask instead.
        if (w <= 0 || h <= 0) return;
        cairo_save(cr);
        cairo_translate(cr, g.midX(), g.midY());
        cairo_scale(cr, w / 2, h / 2);
        cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_restore(cr);
    } else if (shape == "arch") {
        cairo_move_to(cr, g.minX(), g.minY());
        cairo_line_to(cr, g.minX(), g.maxY() - w / 2);
        // The half circle over the top, from the left point through the top to the right point.
        cairo_arc_negative(cr, g.midX(), g.maxY() - w / 2, w / 2, std::numbers::pi, 0);
        cairo_line_to(cr, g.maxX(), g.minY());
        cairo_close_path(cr);
    } else if (shape == "slantTop") {
        polygon(cr, {{g.minX(), g.minY()}, {g.maxX(), g.minY()}, {g.maxX(), g.maxY()}, {g.minX(), g.maxY() - 0.1 * h}});
    } else if (shape == "slantTopLeft") {
        polygon(cr, {{g.minX(), g.minY()}, {g.maxX(), g.minY()}, {g.maxX(), g.maxY() - 0.1 * h}, {g.minX(), g.maxY()}});
    } else if (shape == "slant") {
        polygon(cr, {{g.minX(), g.minY()}, {g.maxX(), g.minY()}, {g.maxX() - 0.12 * w, g.maxY()}, {g.minX(), g.maxY()}});
    } else if (shape == "slantLeft") {
        polygon(cr, {{g.minX() + 0.12 * w, g.minY()}, {g.maxX(), g.minY()}, {g.maxX(), g.maxY()}, {g.minX(), g.maxY()}});
    } else if (shape == "steps") {
        steps(cr, g, 6);
    } else if (shape == "torn") {
        if (w <= 0 || h <= 0) return;
        // The second argument is 1.8 % of the shorter side but at least 6: a side of 1000 gives
        // 18, one of 200 gives 6.
        polygons(cr, TransitionFilters::tornRectPath(g, std::max(0.018 * std::min(w, h), 6.0)));
    } else if (shape == "blob") {
        if (w <= 0 || h <= 0) return;
        polygons(cr, TransitionFilters::blobPath(g));
    } else {
        if (w <= 0 || h <= 0) return;
        roundedRectangle(cr, g, radius);
    }
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

std::string ShapeMasks::key(const std::optional<std::string_view>& shape, const ImageRect& rect,
                            const ImageRect& canvas, double radius) {
    // No shape, a rect at (10.7, 20.2) of 300 × 200 and radius 12.5 on a 1920 × 1080 canvas give
    // "rect|10,20,300,200|12|1920x1080". While a mask is cached, it serves every request that
    // truncates to its key.
    std::string k(shape.value_or("rect"));
    k += "|" + std::to_string(truncated(rect.minX())) + "," + std::to_string(truncated(rect.minY())) + "," +
         std::to_string(truncated(rect.width)) + "," + std::to_string(truncated(rect.height));
    k += "|" + std::to_string(truncated(radius));
    k += "|" + std::to_string(truncated(std::round(canvas.width))) + "x" +
         std::to_string(truncated(std::round(canvas.height)));
    return k;
}

std::optional<Image> ShapeMasks::draw(const std::optional<std::string_view>& shape, const ImageRect& rect,
                                      const ImageRect& canvas, double radius) {
    const double cw = std::round(canvas.width), ch = std::round(canvas.height);
    // Written as a negated test so that a NaN size is refused too and never reaches the casts to
    // int.
    if (!(cw >= 1 && ch >= 1 && cw <= maxImageSide && ch <= maxImageSide)) return std::nullopt;
    const int width = static_cast<int>(cw), height = static_cast<int>(ch);

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    // Image space has y up; the bitmap's rows run from the top.
    cairo_translate(cr, 0, height);
    // After both steps y = 100 on a canvas 1080 high lands 1080 - 100 = 980 rows from the top.
    cairo_scale(cr, 1, -1);
    const ImageRect g = ImageRect::fromEdges(bounded(rect.minX()), bounded(rect.minY()), bounded(rect.maxX()),
                                             bounded(rect.maxY()));
    outline(cr, shape.value_or("rect"), g, std::isfinite(radius) ? std::min(radius, coordinateLimit) : 0.0);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    // An empty path fills nothing and the surface starts out clear, so a rect without area yields
    // a blank mask rather than a failure.
    cairo_fill(cr);
    // A Cairo context keeps its first error and ignores later drawing calls, so this one test
    // covers the path and the fill.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    if (data == nullptr) return std::nullopt;
    return Image::fromMask(width, height, data, static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())));
}

Image ShapeMasks::shapeMask(const std::optional<std::string_view>& shape, const ImageRect& rect,
                            const ImageRect& canvas, double radius) {
    const std::string k = key(shape, rect, canvas, radius);
    {
        std::lock_guard guard(lock_);
        if (const auto found = masks_.find(k); found != masks_.end()) return found->second;
    }
    // Drawn without the lock, so that lookups by other threads need not wait. Two threads missing
    // the same key both draw, and the later store replaces the earlier one.
    const auto mask = draw(shape, rect, canvas, radius);
    if (!mask) return roundedRect(rect, radius);
    std::lock_guard guard(lock_);
    if (masks_.size() > maxEntries) masks_.clear();
    masks_.insert_or_assign(k, *mask);
    return *mask;
}

std::size_t ShapeMasks::size() const {
    std::lock_guard guard(lock_);
    return masks_.size();
}

void ShapeMasks::clear() {
    std::lock_guard guard(lock_);
    masks_.clear();
}

}  // namespace kestrune
