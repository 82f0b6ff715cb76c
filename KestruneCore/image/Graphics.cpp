/*
 * Draws the oval highlight with cairo and computes the marker rectangle and the motion of a text
 * block. Both highlight functions check box and placement first, then map design units to output
 * pixels by zoom and scale. The oval is drawn on two canvases of equal size, one for the stroke
 * and one for its blurred shadow, which are merged pixel by pixel.
 */
#include "KestruneCore/image/Graphics.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/image/GraphicsCanvas.h"
#include "KestruneCore/image/GraphicsChecks.h"
#include "KestruneCore/image/RasterBlur.h"

namespace kestrune::Graphics {

namespace {

constexpr double pi = 3.14159265358979323846;

// The stroke of the oval, #FFC400, and its shadow: black at 0.45, blurred, 3 units below the stroke.
constexpr double ovalRed = 1.0, ovalGreen = 0.7686274509803922, ovalBlue = 0.0;
constexpr double shadowAlpha = 0.45;

// Traces the polyline of the oval on `context`: N segments over `q` of a clockwise turn from the rightmost
// point.
void traceOval(cairo_t* context, double cx, double cy, double rx, double ry, double q) {
    // A full turn has 180 segments of 2 degrees, a quarter turn 45; the minimum of 2 keeps a very
    // small q drawable.
    const int segments = std::max(static_cast<int>(std::floor(q * 180)), 2);
    const double sweep = q * 2 * pi;
    cairo_new_path(context);
    cairo_move_to(context, cx + rx, cy);
    for (int k = 1; k <= segments; ++k) {
        const double angle = sweep * k / segments;
        cairo_line_to(context, cx + rx * std::cos(angle), cy + ry * std::sin(angle));
    }
}

}  // namespace

std::optional<Raster> ovalRaster(const std::vector<double>& box, double progress, double x, double y,
                                 double zoom, double scale) {
    const Box b = checkedBox(box, "oval");
    checkPlacement(x, y, zoom, scale, "oval");
    const double hw = (b.x1 - b.x0) / 2;
    const double hh = (b.y1 - b.y0) / 2;
    const double s = zoom * scale;
    // The ellipse through the box's corners, stretched sideways, plus the margin.
    const double rx = 1.17 * hw + 14;
    // Solves the ellipse equation for the height that passes through the corner (hw, hh). As rx
    // exceeds 1.17 × hw, the root stays above zero. With hw 100 and hh 50, rx is 131 and ry about
    // 91.4.
    const double ry = hh / std::sqrt(1 - (hw / rx) * (hw / rx)) + 14;
    // Leaves 32 units on each side of the ellipse, room for half the 12-unit stroke, the shadow's
    // shift of 3 and its blur.
    const double width = std::ceil(64 * s + 2 * s * rx);
    const double height = std::ceil(64 * s + 2 * s * ry);
    checkRasterSize(width, height, "the oval highlight");
    // Written so that NaN counts as not started; it follows the checks, so bad input throws even
    // at progress 0.
    if (!(progress > 0)) return std::nullopt;

    auto canvas = Canvas::make(width, height);
    auto shadow = Canvas::make(width, height);
    if (!canvas || !shadow) return std::nullopt;
    const double q = std::min(progress, 1.0);
    const double cx = width / 2, cy = height / 2;

    // The shadow's shape: the same stroke, moved down; then blurred (a blur of 6 units spreads about 3 units
    // of standard deviation).
    cairo_t* sc = shadow->context();
    // Must come before traceOval, because cairo transforms points as they are added to the path.
    cairo_translate(sc, 0, 3 * s);
    traceOval(sc, cx, cy, s * rx, s * ry, q);
    cairo_set_line_width(sc, 12 * s);
    cairo_set_source_rgba(sc, 0, 0, 0, 1);
    cairo_stroke(sc);
    std::vector<float> shade = shadow->alphaPlane();
    blurPlane(shade, shadow->width(), shadow->height(), 3 * s, RasterEdge::transparent);

    cairo_t* c = canvas->context();
    traceOval(c, cx, cy, s * rx, s * ry, q);
    cairo_set_line_width(c, 12 * s);
    cairo_set_source_rgba(c, ovalRed, ovalGreen, ovalBlue, 1);
    cairo_stroke(c);
    canvas->flush();

    // The stroke over its shadow.
    Raster raster{Bitmap(canvas->width(), canvas->height()),
                  Point{scale * (x + zoom * (b.x0 + b.x1) / 2) - width / 2,
                        scale * (y + zoom * (b.y0 + b.y1) / 2) - height / 2}};
    for (int py = 0; py < canvas->height(); ++py)
        for (int px = 0; px < canvas->width(); ++px) {
            const std::uint32_t p = canvas->argb(px, py);
            const double a = (p >> 24) / 255.0;
            // The shadow counts only where the stroke lets it through. Being black, it adds alpha
            // but no colour: a = 0.5 over full shade gives 0.5 + 0.45 × 0.5 = 0.725.
            const double under =
                shadowAlpha * shade[static_cast<std::size_t>(py) * canvas->width() + px] * (1 - a);
            storeStraight(raster.image.pixel(px, py), ((p >> 16) & 0xff) / 255.0, ((p >> 8) & 0xff) / 255.0,
                          (p & 0xff) / 255.0, a + under);
        }
    return raster;
}

Rect markerRect(const std::vector<double>& box, double progress, double x, double y, double zoom,
                double scale) {
    const Box b = checkedBox(box, "marker");
    checkPlacement(x, y, zoom, scale, "marker");
    // std::clamp would pass NaN through, so it is turned into an empty width first.
    const double q = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    return Rect{scale * (x + zoom * (b.x0 - 18)), scale * (y + zoom * (b.y0 - 10)),
                scale * zoom * q * (b.x1 - b.x0 + 36), scale * zoom * (b.y1 - b.y0 + 20)};
}

Motion textMotion(const edit::TextBlock& block, double t) {
    const double start = block.from + block.delay.value_or(0.0);
    // The negated comparisons also hide the block when a time is NaN; at exactly block.to it is
    // already hidden.
    if (!(t >= start) || !(t < block.to)) return Motion{0, 0, true};
    // Halfway in, at 0.15 s, rest is 0.125: opacity 0.875, offset 3.5. In a short block entrance
    // and fade overlap, and their factors multiply.
    const double p = std::min((t - start) / 0.3, 1.0);
    const double rest = (1 - p) * (1 - p) * (1 - p);
    const double fade = t <= block.to - 0.12 ? 1.0 : std::max((block.to - t) / 0.12, 0.0);
    return Motion{(1 - rest) * fade, 28 * rest, false};
}

}  // namespace kestrune::Graphics
