/*
 * Builds the backdrop behind layer frames and the framed-print styles, in image space with y
 * rising from the bottom. A ground is chosen first, from a named fill, a built-in name or a colour
 * string, and a pattern is then laid over it, either from a texture mask or from one kernel pass
 * that computes band coverage. The print style works from the bottom up instead: mat, shadow,
 * scaled picture, then an optional tilt of the whole. Both paths replace an unusable scale by 1
 * before deriving sizes from it, and both turn away empty or unbounded rectangles early.
 */
#include "KestruneCore/look/Grounds.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/look/GradeKernels.h"

namespace kestrune {

namespace {

// NaN, infinite, zero and negative scales become 1, so the sizes multiplied by the result stay
// positive.
double positiveScale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1; }

bool isFiniteRect(const ImageRect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           !r.isInfinite();
}

Image filled(const ImageColour& colour, const ImageRect& rect) { return Image::colour(colour).cropped(rect); }

// Paper of the paper ground and of the newsprint ground when its page is not available.
Image paper(const ImageColour& colour, const ImageRect& rect, double grain, double scale) {
    return addGrain(filled(colour, rect), grain, 0, scale);
}

// The numbers reach the kernel as a float and are told apart there by the thresholds 0.5 and 1.5,
// so they must change together with the kernel's text.
enum class PatternMode { lines = 0, grid = 1, dots = 2 };

// Bands along one axis: starting at `first`, one every `spacing` pixels while the start lies below `limit`.
double bandCount(double first, double limit, double spacing) {
    // The comparisons are negated so that a NaN limit or spacing also gives no bands.
    if (!(limit > first) || !(spacing > 0)) return 0;
    // A band that starts below the limit counts even if it is cut off by it: from 0 to 1080 at
    // spacing 64 gives ceil(16.875) = 17, the last starting at 1024.
    return std::min(std::ceil((limit - first) / spacing), 1e7);
}

// The drawn patterns as one pass: each output pixel's exact coverage by the pattern's rectangles (their
// union, so crossing grid lines are not counted twice), times the colour. The rectangles form bands on each
// axis: lines are the horizontal bands over the whole width, the grid adds the vertical ones, dots are the
// crossings of thin bands on both axes.
Image drawnPattern(PatternMode mode, const ImageRect& r, double spacing, double size, const ImageColour& colour) {
    // Built on the first call and kept for later ones. The values passed to apply() below must
    // follow the order of this parameter list.
    static const ImageKernel kernel(
        "kv_lookGroundPattern", ImageKernel::Kind::point, 0,
        {{"firsts", "vec2"}, {"counts", "vec2"}, {"spacing", "float"}, {"size", "float"}, {"mode", "float"},
         {"colour", "vec4"}},
        R"(vec2 lo = p - 0.5;
float cx = kv_lookGroundBands(lo.x, firsts.x, spacing, size, counts.x);
float cy = kv_lookGroundBands(lo.y, firsts.y, spacing, size, counts.y);
float coverage = mode < 0.5 ? cy : (mode < 1.5 ? cx + cy - cx * cy : cx * cy);
return colour * coverage;)",
        R"(float kv_lookGroundOverlap(float a0, float a1, float b0, float b1) {
    return max(0.0, min(a1, b1) - max(a0, b0));
}
// Coverage of the pixel span [lo, lo + 1] by the bands [first + k·d, first + k·d + w], k = 0 … count − 1.
float kv_lookGroundBands(float lo, float first, float d, float w, float count) {
    if (count < 1.0) return 0.0;
    float lastEnd = first + (count - 1.0) * d + w;
    float span = kv_lookGroundOverlap(lo, lo + 1.0, first, lastEnd);
    if (w >= d) return span;
    if (d < 2.0) return span * (w / d);
    float k0 = floor((lo - first) / d);
    float c = 0.0;
    for (int j = -1; j <= 1; ++j) {
        float k = k0 + float(j);
        if (k < 0.0 || k > count - 1.0) continue;
        float s = first + k * d;
        c += kv_lookGroundOverlap(lo, lo + 1.0, s, s + w);
    }
    return min(c, 1.0);
}
)");
    // Bands are anchored to the rectangle's own lower-left corner, so the pattern moves with it.
    double firstX = r.minX(), firstY = r.minY();
    // The half step is added before the bands are counted: 128 pixels at spacing 64 give dots
    // starting at 32 and 96, two per axis.
    if (mode == PatternMode::dots) {
        firstX += spacing / 2;
        firstY += spacing / 2;
    }
    // The kernel multiplies all four components by the coverage, which is right only for a colour
    // already multiplied by its alpha.
    const float premultiplied[4] = {float(colour.r * colour.a), float(colour.g * colour.a), float(colour.b * colour.a),
                                    float(colour.a)};
    return kernel
        .apply(r, {},
               {{float(firstX), float(firstY)},
                {float(bandCount(firstX, r.maxX(), spacing)), float(bandCount(firstY, r.maxY(), spacing))},
                {float(spacing)},
                {float(size)},
                {float(static_cast<int>(mode))},
                {premultiplied[0], premultiplied[1], premultiplied[2], premultiplied[3]}})
        .cropped(r);
}

// The wired-in named fills are asked first, so they can take over a built-in name such as "paper".
// What they decline falls through to the built-in names and finally to the colour parser.
Image ground(const std::optional<std::string_view>& background, const std::optional<Image>& source,
             const ImageRect& r, double s, double t, const GroundSources& sources) {
    if (background && sources.namedGradient) {
        if (auto named = sources.namedGradient(std::string(*background), source, r, t, s)) return *named;
    }
    const std::string_view name = background.value_or("black");
    if (name == "blur") {
        const Image picture = source ? *source : filled(ImageColour::black(), r);
        // The edge pixels are extended outwards before the blur, so that its border does not mix
        // with transparency; the crop makes the result finite again.
        return gradeKernels::exposureAdjusted(picture.clampedToExtent().gaussianBlurred(40 * s).cropped(r), -0.6);
    }
    if (name == "paper") return paper(ImageColour::encoded(0.95, 0.93, 0.88), r, 0.22, s);
    if (name == "newsprint") {
        if (sources.newsprint) return sources.newsprint(r, s);
        return paper(ImageColour::encoded(0.93, 0.91, 0.86), r, 0.25, s);
    }
    return filled(ciColor(name, 1).value_or(ImageColour::black()), r);
}

}  // namespace

Image frameGround(const std::optional<std::string_view>& background, const std::optional<std::string_view>& pattern,
                  const std::optional<std::string_view>& patternColor, const std::optional<Image>& source,
                  const ImageRect& rect, double scale, double t, const GroundSources& sources) {
    // An unbounded or empty rectangle gives an empty image before any source is called.
    if (!isFiniteRect(rect) || rect.isEmpty()) return Image();
    const double s = positiveScale(scale);
    const Image base = ground(background, source, rect, s, std::isfinite(t) ? t : 0.0, sources);
    if (!pattern) return base;
    const ImageColour colour = ciColor(patternColor, 1).value_or(ImageColour::linear(0, 0, 0, 0.12));

    // The mask source is asked before the drawn names are compared, so a name it knows wins over
    // them.
    if (sources.textureMask) {
        if (const auto mask = sources.textureMask(std::string(*pattern), rect, s))
            return blendWithMask(filled(colour, rect), *mask).composited(base).cropped(rect);
    }
    if (*pattern == "none") return base;
    const double spacing = 64 * s;
    // The floor keeps lines visible in small renders: at scale 0.5 the width would be 1 pixel and
    // becomes 1.2. Dots have no such floor.
    const double lineWidth = std::max(2 * s, 1.2);
    PatternMode mode;
    double size = lineWidth;
    if (*pattern == "lines")
        mode = PatternMode::lines;
    else if (*pattern == "grid")
        mode = PatternMode::grid;
    else if (*pattern == "dots")
        mode = PatternMode::dots, size = 3 * s;
    else
        return base.cropped(rect);
    return drawnPattern(mode, rect, spacing, size, colour).composited(base).cropped(rect);
}

// All measures come from the picture's own extent, and the result is cut back to it, so the style
// never changes the picture's size. An empty or unbounded picture is returned as it came.
Image frameStyle(const Image& image, std::string_view style, std::optional<double> amount,
                 const std::optional<std::string_view>& colour, double scale) {
    const ImageRect e = image.extent();
    if (image.isEmpty() || !isFiniteRect(e)) return image;
    const double s = positiveScale(scale);
    const double w = e.width, h = e.height;

    // 1. Margin and the polaroid's band.
    const double f = amount && std::isfinite(*amount) ? *amount
                     : style == "polaroid"            ? 0.07
                     : style == "rounded"             ? 0.04
                                                      : 0.05;
    // The margin is a share of the width on all four sides, also for tall pictures.
    const double m = w * f;
    // For a width of 1000 the default polaroid margin is 70 and the band 154, added below the
    // window.
    const double band = style == "polaroid" ? 2.2 * m : 0;

    // 2. The mat's colour.
    ImageColour matColour = ImageColour::white();
    if (style == "film" || style == "rounded")
        matColour = ImageColour::encoded(0.06, 0.06, 0.06);
    else if (style == "paper")
        matColour = ImageColour::encoded(0.95, 0.93, 0.88);
    // A colour that does not read leaves the style's own in place.
    if (const auto parsed = ciColor(colour, 1)) matColour = *parsed;

    // 5. The mat.
    Image mat = filled(matColour, e);
    // Grain follows the colour choice, so a paper mat in a given colour is grained too.
    if (style == "paper") mat = addGrain(mat, 0.25, 0, s);

    // 3. The window and the picture in it. A window with no area (a margin of half the width or more)
    //    leaves the bare mat.
    const ImageRect window{e.minX() + m, e.minY() + m + band, w - 2 * m, h - 2 * m - band};
    // The smaller ratio keeps the picture whole inside the window. A 1000 × 800 polaroid has a
    // window of 860 × 506, so k is min(0.86, 0.6325) = 0.6325 and the print is 632.5 × 506.
    const double k = std::min(window.width / w, window.height / h);
    if (!(k > 0)) return mat;
    // The picture's centre goes to the origin, is scaled there and then lands on the window's
    // centre, which shares out any spare room equally.
    const ImageTransform placing = ImageTransform::translation(-e.midX(), -e.midY())
                                       .then(ImageTransform::scale(k, k))
                                       .then(ImageTransform::translation(window.midX(), window.midY()));
    Image print = image.transformed(placing);
    const ImageRect placed = placing.apply(e);

    // 4. Rounded corners.
    if (style == "rounded") print = blendWithMask(print, roundedRect(placed, 36 * s));

    // 6. Shadow under the print, then the print.
    const Image shadow = filled(ImageColour::linear(0, 0, 0, 0.35), placed).translated(0, -8 * s).gaussianBlurred(14 * s);
    Image result = print.composited(shadow.composited(mat));

    // 7. Tape: the print tilted about the centre, with the mat still filling the corners.
    if (style == "tape") {
        const ImageTransform tilt = ImageTransform::translation(-e.midX(), -e.midY())
                                        .then(ImageTransform::rotation(0.02))
                                        .then(ImageTransform::translation(e.midX(), e.midY()));
        // The turn carries mat, shadow and print together, and the upright mat beneath fills the
        // corners it uncovers.
        result = result.transformed(tilt).composited(mat);
    }
    return result.cropped(e);
}

}  // namespace kestrune
