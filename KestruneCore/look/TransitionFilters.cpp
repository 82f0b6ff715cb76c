/*
 * Builds the blurs, distortions, turned cards and shape masks that transitions are drawn with. A
 * sampling filter checks its input, then pairs a kernel with the region of the source that the
 * kernel reads; that region must cover all its samples, or pixels would be missing from the
 * result. Kernels are static, made on first use and shared by later calls. Shapes take another
 * path: tornRectPath and blobPath make outlines, which pathMask rasterises with Cairo straight
 * away. The noise comes from the arguments alone, so equal arguments give equal shapes in each
 * frame.
 */
#include "KestruneCore/look/TransitionFilters.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageTransform.h"

namespace kestrune::TransitionFilters {

namespace {

using std::numbers::pi;

// Subtracting the floor brings negative input into range too: -0.25 gives 0.75. lookHash needs
// this because its sine can be negative.
double fract(double x) { return x - std::floor(x); }


/// The rectangle holding `rect` and the point.
ImageRect withPoint(const ImageRect& rect, ImagePoint p) {
    // The samples of zoomBlurred lie on the line from a pixel to the centre, and a rectangle that
    // holds both ends holds the whole line.
    return ImageRect::fromEdges(std::min(rect.minX(), p.x), std::min(rect.minY(), p.y), std::max(rect.maxX(), p.x),
                                std::max(rect.maxY(), p.y));
}

ImageRect square(ImagePoint centre, double radius) {
    return {centre.x - radius, centre.y - radius, 2 * radius, 2 * radius};
}

/// Only a channel of the picture passes (0 red, 1 green, 2 blue); alpha stays.
Image channel(const Image& image, int which) {
    ColourMatrix m;
    m.r = {which == 0 ? 1.0 : 0.0, 0, 0, 0};
    m.g = {0, which == 1 ? 1.0 : 0.0, 0, 0};
    m.b = {0, 0, which == 2 ? 1.0 : 0.0, 0};
    return image.colourMatrix(m);
}

// Brings the middle of `e` to the origin, scales, and moves it back, so that the middle stays
// where it was.
ImageTransform aboutCentre(const ImageRect& e, double k) {
    return ImageTransform::translation(-e.midX(), -e.midY())
        .then(ImageTransform::scale(k, k))
        .then(ImageTransform::translation(e.midX(), e.midY()));
}

/// A 3×3 matrix, rows first.
using Matrix3 = std::array<double, 9>;

std::optional<Matrix3> inverse(const Matrix3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    // These cofactors of the first row serve both the determinant and the first column of the
    // result.
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    // A determinant near zero means the matrix flattens the plane and cannot be undone. The
    // negated comparison turns NaN away too.
    if (!(std::abs(det) > 1e-12) || !std::isfinite(det)) return std::nullopt;
    return Matrix3{A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
                   B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
                   C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
}

// The product applies `y` first and then `x`; perspective relies on that order.
Matrix3 multiply(const Matrix3& x, const Matrix3& y) {
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += x[3 * i + k] * y[3 * k + j];
    return r;
}

}  // namespace

// Scatters n between 0 and 1 without keeping state, so a cell or outline point with the same n
// gets the same number in each frame and does not flicker.
double lookHash(double n) { return fract(std::sin(12.9898 * n + 78.233) * 43758.5453); }

ImageColour srgb(double r, double g, double b, double a) { return ImageColour::encoded(r, g, b, a); }

Image colourClamped(const Image& image) {
    static const ImageKernel kernel("kv_transitionClamp", ImageKernel::Kind::point, 1, {},
                                    "return clamp(s0, 0.0, 1.0);");
    if (image.isEmpty()) return image;
    return kernel.apply(image.extent(), {image}, {});
}

namespace {

// Line and zoom blurs read a fixed number of taps so that their loops unroll; the count grows with the
// length of the streak, keeping taps at most about two pixels apart.
constexpr int tapCounts[] = {5, 9, 17, 33};

// n taps have n - 1 gaps. A length of 16 takes 9 taps, as 16 / 4 = 4 is too wide and 16 / 8 = 2 is
// not. Past a length of 64 the count stays at 33 and the gaps widen.
int tapsFor(double length) {
    for (int n : tapCounts)
        if (length / (n - 1) <= 2) return n;
    return tapCounts[std::size(tapCounts) - 1];
}

/// One kernel of `name` per tap count, its body made by `body` from the count.
std::vector<ImageKernel> tapKernels(const std::string& name, const std::vector<ImageKernel::Parameter>& parameters,
                                    std::string (*body)(int taps)) {
    // The list keeps the order of tapCounts, because withTaps picks a kernel by its position
    // there.
    std::vector<ImageKernel> list;
    for (int n : tapCounts)
        list.emplace_back(name + std::to_string(n), ImageKernel::Kind::sampler, 1, parameters, body(n));
    return list;
}

const ImageKernel& withTaps(const std::vector<ImageKernel>& kernels, int taps) {
    for (std::size_t i = 0; i < std::size(tapCounts); ++i)
        if (tapCounts[i] == taps) return kernels[i];
    return kernels.back();
}

const ImageKernel& lineBlurKernel(int taps) {
    // The loop count and the divisor are written into the source as literals, which is why each
    // tap count has a kernel of its own.
    static const std::vector<ImageKernel> kernels =
        tapKernels("kv_motionBlur", {{"kvmbStart", "vec2"}, {"kvmbStep", "vec2"}}, [](int n) {
            const std::string count = std::to_string(n);
            return "vec4 c = vec4(0.0);\n"
                   "for (int i = 0; i < " + count + "; ++i) c += src0(p + kvmbStart + kvmbStep * float(i));\n"
                   "return c / " + count + ".0;";
        });
    return withTaps(kernels, taps);
}

const ImageKernel& zoomBlurKernel(int taps) {
    static const std::vector<ImageKernel> kernels =
        tapKernels("kv_zoomBlur", {{"kvzbCentre", "vec2"}, {"kvzbReach", "float"}}, [](int n) {
            const std::string count = std::to_string(n);
            // The taps run from the pixel itself at i = 0 to the fraction kvzbReach of the way to
            // the centre at the last i, so streaks shorten towards the middle.
            return "vec2 d = kvzbCentre - p;\n"
                   "vec4 c = vec4(0.0);\n"
                   "for (int i = 0; i < " + count + "; ++i) c += src0(p + d * (kvzbReach * float(i) / " +
                   std::to_string(n - 1) + ".0));\n"
                   "return c / " + count + ".0;";
        });
    return withTaps(kernels, taps);
}

}  // namespace

Image motionBlurred(const Image& image, double radius, double angle) {
    // A radius of a twentieth of a pixel or less would hardly show, so the image passes through.
    // The negated test catches NaN as well.
    if (!(radius > 0.05) || !std::isfinite(radius) || !std::isfinite(angle) || image.isEmpty()) return image;
    radius = std::min(radius, 4096.0);
    const int taps = tapsFor(2 * radius);
    // The streak runs from -radius to +radius along the angle. Radius 8 at angle 0 is 16 long and
    // takes 9 taps: it starts at -8, steps by 16 / 8 = 2 and ends at 8.
    const double ux = std::cos(angle) * radius, uy = std::sin(angle) * radius;
    ImageKernel::Options options;
    // One margin serves twice: the smear spreads the picture this far past its edges, and a pixel
    // reads this far to either side.
    const double rx = std::abs(ux) + 1, ry = std::abs(uy) + 1;
    options.regionOfInterest = [rx, ry](int, const ImageRect& r) { return r.insetBy(-rx, -ry); };
    return lineBlurKernel(taps).apply(
        image.extent().insetBy(-rx, -ry), {image},
        {{float(-ux), float(-uy)}, {float(2 * ux / (taps - 1)), float(2 * uy / (taps - 1))}}, options);
}

Image zoomBlurred(const Image& image, ImagePoint centre, double amount, double reach) {
    if (!(amount > 0.05) || !(reach > 0) || !std::isfinite(amount) || !std::isfinite(reach) || image.isEmpty()) return image;
    // The streak is a fixed share of a pixel's distance to the centre. Amount 28 at reach 560
    // gives 0.05, so a pixel 200 away is smeared over 10 px. The cap at 1 keeps the taps from
    // passing the centre.
    const double k = std::min(amount / reach, 1.0);
    // The longest streak is that of the farthest point the blur is asked for; `amount` at `reach`.
    const int taps = tapsFor(amount);
    ImageKernel::Options options;
    options.regionOfInterest = [centre](int, const ImageRect& r) { return withPoint(r, centre).insetBy(-1, -1); };
    return zoomBlurKernel(taps).apply(image.extent(), {image}, {{float(centre.x), float(centre.y)}, {float(k)}},
                                      options);
}

Image twirled(const Image& image, ImagePoint centre, double radius, double angle) {
    // Works backwards: each output pixel turns its own offset from the centre and reads the source
    // there. The angle falls with the square of the remaining distance to the rim, so halfway out
    // a quarter of it is left, and it fades to nothing at the rim without a visible edge.
    static const ImageKernel kernel("kv_twirl", ImageKernel::Kind::sampler, 1,
                                    {{"kvtwCentre", "vec2"}, {"kvtwRadius", "float"}, {"kvtwAngle", "float"}},
                                    R"(vec2 d = p - kvtwCentre;
float r = length(d);
if (r >= kvtwRadius) return src0(p);
float t = 1.0 - r / kvtwRadius;
float a = kvtwAngle * t * t;
float c = cos(a);
float s = sin(a);
return src0(kvtwCentre + vec2(c * d.x - s * d.y, s * d.x + c * d.y));)");
    if (!(radius > 0) || !std::isfinite(radius) || !std::isfinite(angle) || image.isEmpty()) return image;
    ImageKernel::Options options;
    // Turning keeps the distance to the centre, so a pixel inside the disc reads from inside it
    // and one outside reads itself. The disc joined with the requested region covers both, with
    // one pixel to spare.
    const ImageRect disc = square(centre, radius + 1);
    options.regionOfInterest = [disc](int, const ImageRect& r) { return r.unionWith(disc); };
    return kernel.apply(image.extent(), {image},
                        {{float(centre.x), float(centre.y)}, {float(radius)}, {float(angle)}}, options);
}

Image kaleidoscope(const Image& image, ImagePoint centre, int count, double angle) {
    // Folds the angle of each pixel into one wedge and mirrors it there, so neighbouring wedges
    // match along their borders. With 6 wedges of 60 degrees and angle 0, a pixel at 50 degrees
    // reads the source at min(50, 10) = 10. Adding the angle back turns the wedge that is read
    // along with the pattern.
    static const ImageKernel kernel("kv_kaleidoscope", ImageKernel::Kind::sampler, 1,
                                    {{"kvkaCentre", "vec2"}, {"kvkaCount", "float"}, {"kvkaAngle", "float"}},
                                    R"(vec2 d = p - kvkaCentre;
float r = length(d);
float wedge = 6.28318530718 / kvkaCount;
float a = mod(atan(d.y, d.x) - kvkaAngle, wedge);
a = min(a, wedge - a) + kvkaAngle;
return src0(kvkaCentre + r * vec2(cos(a), sin(a)));)");
    if (count < 1 || !std::isfinite(angle) || image.isEmpty()) return image;
    count = std::min(count, 64);
    ImageKernel::Options options;
    // Folding changes a pixel's angle but not its distance to the centre, so all reads stay within
    // the circle through the farthest corner of the region; its bounding square is asked for.
    options.regionOfInterest = [centre](int, const ImageRect& r) {
        double reach = 0;
        for (double x : {r.minX(), r.maxX()})
            for (double y : {r.minY(), r.maxY()}) reach = std::max(reach, std::hypot(x - centre.x, y - centre.y));
        return square(centre, reach + 1);
    };
    return kernel.apply(image.extent(), {image},
                        {{float(centre.x), float(centre.y)}, {float(count)}, {float(angle)}}, options);
}

Image perspective(const Image& image, const ImageRect& rect, ImagePoint p0, ImagePoint p1, ImagePoint p2,
                  ImagePoint p3) {
    // Leads from an output pixel back to a point of `rect`, whose bottom left, bottom right, top
    // right and top left corners land on p0 to p3. Where h.z is not clearly positive the pixel
    // lies at or beyond the horizon of the tilted plane and stays clear.
    static const ImageKernel kernel("kv_perspective", ImageKernel::Kind::sampler, 1, {{"kvpeMap", "mat3"}},
                                    R"(vec3 h = kvpeMap * vec3(p, 1.0);
if (h.z <= 1e-6) return vec4(0.0);
return src0(h.xy / h.z);)");
    if (rect.isEmpty() || rect.isInfinite() || image.isEmpty()) return Image();
    // The unit square onto the quadrilateral p0 (0, 0), p1 (1, 0), p2 (1, 1), p3 (0, 1).
    const double sx = p0.x - p1.x + p2.x - p3.x, sy = p0.y - p1.y + p2.y - p3.y;
    const double dx1 = p1.x - p2.x, dx2 = p3.x - p2.x, dy1 = p1.y - p2.y, dy2 = p3.y - p2.y;
    double g = 0, h = 0;
    // Both sums are zero for a parallelogram, where the map is affine and g and h stay 0.
    // Otherwise g and h carry the foreshortening. A `den` near zero means that p1, p2 and p3 lie
    // on one line, which leaves nothing to draw.
    if (std::abs(sx) > 1e-9 || std::abs(sy) > 1e-9) {
        const double den = dx1 * dy2 - dx2 * dy1;
        if (!(std::abs(den) > 1e-12)) return Image();
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
    }
    const Matrix3 toQuad = {p1.x - p0.x + g * p1.x, p3.x - p0.x + h * p3.x, p0.x,
                            p1.y - p0.y + g * p1.y, p3.y - p0.y + h * p3.y, p0.y,
                            g,                      h,                      1};
    const std::optional<Matrix3> fromQuad = inverse(toQuad);
    if (!fromQuad) return Image();
    // The product goes from the output to the unit square and then onto `rect`, so (0.5, 1) in the
    // square lands on the middle of the top edge.
    const Matrix3 toRect = {rect.width, 0, rect.x, 0, rect.height, rect.y, 0, 0, 1};
    Matrix3 map = multiply(toRect, *fromQuad);
    // Points inside the quadrilateral must come out with a positive w.
    const double cx = (p0.x + p1.x + p2.x + p3.x) / 4, cy = (p0.y + p1.y + p2.y + p3.y) / 4;
    // Negating all nine entries leaves h.xy / h.z as it was, but the kernel drops points whose h.z
    // is not positive, so the sign has to be settled here.
    if (map[6] * cx + map[7] * cy + map[8] < 0)
        for (double& v : map) v = -v;
    for (double v : map)
        if (!std::isfinite(v)) return Image();
    const ImageRect bounds = ImageRect::fromEdges(std::min({p0.x, p1.x, p2.x, p3.x}), std::min({p0.y, p1.y, p2.y, p3.y}),
                                                  std::max({p0.x, p1.x, p2.x, p3.x}), std::max({p0.y, p1.y, p2.y, p3.y}));
    if (bounds.width < 1e-3 || bounds.height < 1e-3) return Image();
    std::vector<float> columns;
    // Matrix3 is stored by rows while a GLSL mat3 is filled by columns, hence the swapped loops.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) columns.push_back(float(map[3 * i + j]));
    ImageKernel::Options options;
    options.regionOfInterest = [rect](int, const ImageRect&) { return rect.insetBy(-1, -1); };
    // Cropping the source makes samples beyond `rect` clear, which gives the card its slanted
    // outline. Without it the surrounding picture would show in the corners of the bounds.
    return kernel.apply(bounds.integral(), {image.cropped(rect)}, {columns}, options);
}

Image perspectiveTurn(const Image& image, double angle, const ImageRect& g) {
    // The width shrinks with the cosine while one side grows and the other shrinks by up to 22
    // percent, as if nearer and farther. At 30 degrees the card is 0.87 of its width, its left
    // side 1.11 and its right side 0.89 of its height.
    const double hw = std::cos(angle) * g.width / 2;
    const double l = 1 + 0.22 * std::sin(angle), r = 1 - 0.22 * std::sin(angle);
    if (std::abs(hw) < 1e-6) return Image();  // edge-on
    // An unturned card needs no resampling, which would only soften it.
    if (std::abs(angle) < 1e-9) return image.cropped(g);
    return perspective(image, g, {g.midX() - hw, g.midY() - l * g.height / 2}, {g.midX() + hw, g.midY() - r * g.height / 2},
                       {g.midX() + hw, g.midY() + r * g.height / 2}, {g.midX() - hw, g.midY() + l * g.height / 2});
}

Image prism(const Image& image, double amount, double t, double scale) {
    if (image.isEmpty()) return image;
    const ImageRect e = image.extent();
    // Red moves one way and blue the other while green stays, so colour fringes appear on both
    // sides. At amount 1 and scale 1 the shift is 26 px across, swaying by up to 13 px vertically
    // with the time. The clamp below lets the shifted channels still cover the border.
    const double dx = 26 * amount * scale, dy = dx * std::sin(3 * t) * 0.5;
    const Image clamped = image.clampedToExtent();
    const Image red = channel(clamped, 0).transformed(
        aboutCentre(e, 1 + 0.02 * amount).then(ImageTransform::translation(dx, dy)));
    const Image green = channel(clamped, 1);
    const Image blue = channel(clamped, 2).transformed(
        aboutCentre(e, 1 + 0.04 * amount).then(ImageTransform::translation(-dx, -dy)));
    const Image sum = red.blended(BlendMode::addition, green).blended(BlendMode::addition, blue);
    // The three layers each keep the picture's alpha, so their sum can pass 1 and is brought back
    // into range before the crop.
    return colourClamped(sum).cropped(e);
}

// ---------------------------------------------------------------------------------------------------------
// Paths and masks.

void Path::addRect(const ImageRect& r) {
    // All rectangles run in the same direction, so that the winding rule in pathMask fills their
    // overlaps instead of cutting them out.
    polygons.push_back({{r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, {r.minX(), r.maxY()}});
}

Image pathMask(const Path& path, const ImageRect& rect) {
    const double w = std::round(rect.width), h = std::round(rect.height);
    if (!(w >= 1) || !(h >= 1) || w > maxImageSide || h > maxImageSide || path.empty()) return Image();
    // Only the part of the bitmap the path touches is drawn; the rest stays black, which as a mask is the
    // same as clear.
    double x0 = w, y0 = h, x1 = 0, y1 = 0;
    // The bounds start out inverted, with the minimum at the far side and the maximum at 0, so a
    // path without points fails the size test below. A single point that is not finite gives up
    // the whole mask.
    for (const auto& polygon : path.polygons)
        for (const ImagePoint& p : polygon) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Image();
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    // Rounding outwards keeps the partly covered pixels at the border: from 10.3 to 20.6 the
    // bitmap takes columns 10 up to 21, 11 pixels wide.
    const int bx0 = std::clamp(static_cast<int>(std::floor(x0)), 0, int(w));
    const int by0 = std::clamp(static_cast<int>(std::floor(y0)), 0, int(h));
    const int bx1 = std::clamp(static_cast<int>(std::ceil(x1)), 0, int(w));
    const int by1 = std::clamp(static_cast<int>(std::ceil(y1)), 0, int(h));
    if (bx1 <= bx0 || by1 <= by0) return Image();
    const int bw = bx1 - bx0, bh = by1 - by0;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, bw, bh);
    // Cairo hands back a surface object even on failure, with the error in its status, so it is
    // destroyed here as well.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return Image();
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (const auto& polygon : path.polygons) {
        if (polygon.size() < 3) continue;
        // Cairo counts rows downwards from the top, so y is taken from by1: a point at the upper
        // bound lands on row 0.
        cairo_move_to(cr, polygon[0].x - bx0, by1 - polygon[0].y);
        for (std::size_t i = 1; i < polygon.size(); ++i) cairo_line_to(cr, polygon[i].x - bx0, by1 - polygon[i].y);
        cairo_close_path(cr);
    }
    cairo_fill(cr);
    // Pending drawing must be flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    // A Cairo context holds on to its first error, so one check here stands for all the drawing
    // calls above.
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    Image mask;
    // The bytes belong to the surface and are read before it is destroyed. Rows are a stride
    // apart, which Cairo may make wider than the bitmap. The shift puts the cut-out part back in
    // its place.
    if (ok)
        mask = Image::fromMask(bw, bh, cairo_image_surface_get_data(surface),
                               static_cast<std::size_t>(cairo_image_surface_get_stride(surface)))
                   .translated(bx0, by0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return mask;
}

Path tornRectPath(const ImageRect& r, double a) {
    Path path;
    if (r.isEmpty() || r.isInfinite()) return path;
    // The seed is an integer sum of the truncated edges (held where a long long can add them up).
    const auto whole = [](double v) {
        // With the clamp the sum below is at most 49 * 1e15 in size, which a long long holds. A
        // value that is not finite counts as 0.
        return std::isfinite(v) ? static_cast<long long>(std::clamp(v, -1e15, 1e15)) : 0LL;
    };
    // The height is left out, so a band that only grows taller keeps its seed, while one whose
    // lower edge moves gets a new one.
    const double seed = double(17 * whole(r.minY()) + 31 * whole(r.minX()) + whole(r.width));
    // At least 6 pixels between points, and no more than about 4096 points around a very large rectangle.
    const double step = std::max({std::min(r.width, r.height) / 40, 6.0, 2 * (r.width + r.height) / 4096});
    // Adds a full and a half-strength noise, so a point moves by at most 1.5 times `a`. Callers
    // that hide a torn edge must leave that much room.
    auto jitter = [&](int i) {
        return (2 * lookHash(1.37 * i + seed) - 1) * a + (2 * lookHash(seed / 2 + 0.31 * i) - 1) * a * 0.5;
    };
    std::vector<ImagePoint> points;
    int i = 0;
    points.push_back({r.minX(), r.minY() + jitter(0)});
    // The four loops go round along the bottom, right, top and left, and points move only across
    // their own side. Clamping each step to the end of the side makes the loop land on the corner
    // and stop; the running index gives each point its own noise.
    for (double x = r.minX(); x < r.maxX();) {
        x = std::min(x + step, r.maxX());
        points.push_back({x, r.minY() + jitter(++i)});
    }
    for (double y = r.minY(); y < r.maxY();) {
        y = std::min(y + step, r.maxY());
        points.push_back({r.maxX() + jitter(++i), y});
    }
    for (double x = r.maxX(); x > r.minX();) {
        x = std::max(x - step, r.minX());
        points.push_back({x, r.maxY() + jitter(++i)});
    }
    for (double y = r.maxY(); y > r.minY();) {
        y = std::max(y - step, r.minY());
        points.push_back({r.minX() + jitter(++i), y});
    }
    path.polygons.push_back(std::move(points));
    return path;
}

Path blobPath(const ImageRect& r) {
    Path path;
    if (r.isEmpty() || r.isInfinite()) return path;
    // The seed follows the whole-pixel size, so the outline of a growing bubble ripples as it
    // grows.
    const double seed = std::trunc(r.width) + 7 * std::trunc(r.height);
    std::vector<ImagePoint> points;
    for (int i = 0; i <= 48; ++i) {
        const double u = 2 * pi * i / 48;
        // The waves make 3 and 5 full turns around the blob, so the curve closes on itself at the
        // last point. The factor stays between 0.9 and 1.1, or about 0.87 to 1.07 after the 0.97,
        // so a bulge can pass the box slightly.
        const double k = 1 + 0.04 * std::sin(0.7 * seed + 5 * u) + 0.06 * std::sin(3 * u + seed);
        points.push_back({r.midX() + r.width / 2 * k * 0.97 * std::cos(u), r.midY() + r.height / 2 * k * 0.97 * std::sin(u)});
    }
    path.polygons.push_back(std::move(points));
    return path;
}

}  // namespace kestrune::TransitionFilters
