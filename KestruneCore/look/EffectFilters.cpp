/*
 * Builds image recipes for print dots, scanlines, ribbed glass, a channel split, a hue turn and an
 * animated gradient. Apart from the hue turn, which is a colour matrix, each look runs a kernel
 * kept in a function static, so it is built on first use and shared by later calls. Parameters are
 * checked and derived in double precision, then narrowed to float uniforms whose order must match
 * the kernel's declaration. Kernels that read away from their own pixel clamp the picture to its
 * extent and widen their region of interest. The halftone dissolves the CMYK screen over its
 * source, and the gradient passes through the hue turn last.
 */
#include "KestruneCore/look/EffectFilters.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/GradeFilter.h"

namespace kestrune::effectFilters {

namespace {

using std::numbers::pi;


// Callers take the centre, divide the width or measure the diagonal of the rectangle, so its
// origin and size must all be finite.
bool usableExtent(const ImageRect& e) {
    return !e.isEmpty() && !e.isInfinite() && std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.width) && std::isfinite(e.height);
}

// One screen of the halftone: the dot of `channel` (0 cyan, 1 magenta, 2 yellow, 3 black) on the grid
// turned by angle `a` (its cos and sin in kvhtDirs). The ink is read at the centre of the pixel's cell of
// that grid; the dot's radius makes its area the ink's share of the cell (up to the circle inscribed in the
// cell, which holds π/4 of it; beyond, the radius grows linearly to the half diagonal, where the dots close
// the cell), and its edge is a linear ramp of the kernel's softness, scaled down for dots smaller than it.
std::string screenCode(int channel) {
    const std::string j = std::to_string(channel);
    // The outer braces give each screen its own scope, so four copies can declare the same names
    // in one kernel body. With 9 pixel cells, an ink share of 0.5 gives a radius of sqrt(0.5 / π)
    // = 0.399 cells, about 3.6 pixels.
    return "{\n"
           "    vec2 dir = kvhtDirs[" + j + "];\n"
           "    vec2 nrm = vec2(-dir.y, dir.x);\n"
           "    vec2 d = p - kvhtCentre;\n"
           "    vec2 u = vec2(dot(d, dir), dot(d, nrm)) / kvhtCell;\n"
           "    vec2 cc = floor(u) + 0.5;\n"
           "    vec4 ink = kv_effectHalftoneInk(src0(kvhtCentre + (cc.x * dir + cc.y * nrm) * kvhtCell));\n"
           "    float amount = ink[" + j + "];\n"
           "    float r = kv_effectHalftoneRadius(amount) * kvhtCell;\n"
           "    float dist = length(u - cc) * kvhtCell;\n"
           "    cover[" + j + "] = amount <= 0.0 ? 0.0\n"
           "        : clamp((r - dist) / (2.0 * kvhtSoft) + 0.5, 0.0, 1.0) * min(1.0, r / kvhtSoft);\n"
           "}\n";
}

const ImageKernel& halftoneKernel() {
    static const ImageKernel kernel = [] {
        std::string body = "vec4 cover = vec4(0.0);\n";
        for (int c = 0; c < 4; ++c) body += screenCode(c);
        // Overlapping inks multiply: full cyan with half black leaves paper (0, 0.5, 0.5). The
        // inks were worked out on sRGB values, so the paper is decoded to linear light and then
        // premultiplied by the source's alpha.
        body += "vec3 paper = vec3((1.0 - cover.x) * (1.0 - cover.w), (1.0 - cover.y) * (1.0 - cover.w),\n"
                "                  (1.0 - cover.z) * (1.0 - cover.w));\n"
                "float alpha = src0(p).a;\n"
                "return vec4(kv_decodeSRGB(paper) * alpha, alpha);";
        // The ink helper returns pure black from k = 0.9999 up because the other inks are divided
        // by 1 − k. The two branches of the radius helper meet at an ink of π/4, where both give
        // 0.5, and full ink gives 0.7071, half the cell's diagonal.
        return ImageKernel("kv_effectHalftone", ImageKernel::Kind::sampler, 1,
                           {{"kvhtCentre", "vec2"}, {"kvhtCell", "float"}, {"kvhtSoft", "float"},
                            {"kvhtDirs", "vec2[4]"}},
                           body,
                           R"(// Ink shares of a premultiplied linear colour, on its sRGB-encoded values: full black generation
// and under-colour removal.
vec4 kv_effectHalftoneInk(vec4 c) {
    if (c.a <= 1e-5) return vec4(0.0);
    vec3 rgb = clamp(kv_encodeSRGB(clamp(c.rgb / c.a, 0.0, 1.0)), 0.0, 1.0);
    float k = 1.0 - max(rgb.r, max(rgb.g, rgb.b));
    if (k >= 0.9999) return vec4(0.0, 0.0, 0.0, 1.0);
    vec3 cmy = (vec3(1.0) - rgb - vec3(k)) / (1.0 - k);
    return vec4(clamp(cmy, 0.0, 1.0), k);
}
// Dot radius in cells for an ink share.
float kv_effectHalftoneRadius(float ink) {
    if (ink <= 0.785398) return sqrt(max(ink, 0.0) / 3.14159265);
    return 0.5 + (min(ink, 1.0) - 0.785398) / 0.214602 * 0.2071068;
}
)");
    }();
    return kernel;
}

}  // namespace

Image cmykHalftone(const Image& image, double cellWidth, double sharpness, double angle) {
    const ImageRect e = image.extent();
    if (!usableExtent(e) || !std::isfinite(cellWidth) || !std::isfinite(sharpness) || !std::isfinite(angle)) return image;
    const double cell = std::clamp(cellWidth, 1.0, 4096.0);
    // This is half the width of the edge ramp. A cell of 9 with sharpness 0.7 gives a ramp of 0.3
    // × 9 / 2 = 1.35 pixels and so 0.675 here; the inner maximum keeps the ramp at least one pixel
    // wide.
    const double soft = std::max((1 - std::clamp(sharpness, 0.0, 1.0)) * cell / 2, 1.0) / 2;
    // Screen angles of cyan, magenta, yellow and black.
    const double offsets[4] = {15, 75, 0, 45};
    // Cosine and sine pairs are laid out flat for the vec2[4] uniform, in the order of the
    // kernel's ink channels: cyan, magenta, yellow, black.
    std::vector<float> dirs;
    for (double o : offsets) {
        // The caller's angle is in radians while the offsets are in degrees, so only the offsets
        // are converted.
        const double a = angle + o * pi / 180;
        dirs.push_back(float(std::cos(a)));
        dirs.push_back(float(std::sin(a)));
    }
    ImageKernel::Options options;
    // A pixel reads the centre of its cell, at most half a diagonal (0.71 cells) away on a turned
    // grid. For 9 pixel cells that is 6.4 pixels, well within the 15.5 requested.
    const double reach = 1.5 * cell + 2;
    options.regionOfInterest = [reach](int, const ImageRect& r) { return r.insetBy(-reach, -reach); };
    // Cells that straddle the border can have their centre outside the picture; clamping lets them
    // take ink from the nearest edge.
    return halftoneKernel()
        .apply(e, {image.clampedToExtent()}, {{float(e.midX()), float(e.midY())}, {float(cell)}, {float(soft)}, dirs},
               options)
        .cropped(e);
}

Image halftone(const Image& image, double amount, double scale) {
    if (image.isEmpty() || !std::isfinite(amount)) return image;
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    // Cells follow the render scale but stop shrinking at 3 pixels, which is reached at a scale of
    // one third.
    const Image screened = cmykHalftone(image, std::max(9 * s, 3.0), 0.7, 0.4);
    return dissolve(image, screened, std::min(amount, 1.0));
}

Image scanlines(double width, const ImageColour& colour) {
    // Coverage is the difference between the coloured length below the pixel's top and below its
    // bottom. With bands 2.5 tall, the pixel from 2 to 3 gives counts of 1.0 and 0.8, so 0.2 × 2.5
    // = 0.5: the band ends halfway through it.
    static const ImageKernel kernel("kv_effectScanlines", ImageKernel::Kind::point, 0,
                                    {{"kvslWidth", "float"}, {"kvslColour", "vec4"}},
                                    R"(float lo = (p.y - 0.5) / kvslWidth;
float hi = (p.y + 0.5) / kvslWidth;
float cover = (kv_effectScanlinesCount(hi) - kv_effectScanlinesCount(lo)) * kvslWidth;
return kvslColour * clamp(cover, 0.0, 1.0);)",
                                    R"(// Length of the even bands [2k, 2k + 1) below u, in band widths.
float kv_effectScanlinesCount(float u) { return floor(u / 2.0) + min(mod(u, 2.0), 1.0); }
)");
    // The kernel divides by the width, so it is kept above zero; a width that is not finite
    // becomes 1.
    const double w = std::isfinite(width) ? std::max(width, 0.1) : 1;
    // The colour is premultiplied here because the kernel only scales it by coverage. The result
    // has no bounds, so a caller that needs a finite picture must crop it.
    return kernel.apply(ImageRect::infinite(), {},
                        {{float(w)},
                         {float(colour.r * colour.a), float(colour.g * colour.a), float(colour.b * colour.a),
                          float(colour.a)}});
}

Image ribbedGlass(const Image& image, const ImageRect& rect, int count, double stretch, double shift, double phase,
                  double light, double dark) {
    // Each pixel finds its rib, then reads the source at the rib's centre plus its own distance
    // from there divided by the stretch, so a stretch of 2 spreads half a rib's width of picture
    // over the whole rib. The shading is already premultiplied, white at alpha a being (a, a, a,
    // a), and is laid over the colour read.
    static const ImageKernel kernel("kv_effectRibbed", ImageKernel::Kind::sampler, 1,
                                    {{"kvrbRect", "vec4"}, {"kvrbShift", "vec2"}, {"kvrbShade", "vec2"}},
                                    R"(float rw = kvrbRect.y / kvrbRect.z;
float i = clamp(floor((p.x - kvrbRect.x) / rw), 0.0, kvrbRect.z - 1.0);
float x0 = kvrbRect.x + i * rw;
float cx = x0 + (rw + 1.0) * 0.5;
float dx = kvrbShift.x * sin(kvrbShift.y + 1.7 * i);
vec4 c = src0(vec2(cx + (p.x - dx - cx) / kvrbRect.w, p.y));
float f = clamp((p.x - x0) / (rw + 1.0), 0.0, 1.0);
vec4 g = mix(vec4(kvrbShade.x), vec4(0.0, 0.0, 0.0, kvrbShade.y), f);
return g + c * (1.0 - g.a);)");
    if (!usableExtent(rect) || image.isEmpty() || !std::isfinite(stretch) || !std::isfinite(shift) || !std::isfinite(phase) ||
        !std::isfinite(light) || !std::isfinite(dark))
        return image;
    // At least two ribs are drawn, and the count stays above zero for the division that gives the
    // rib width.
    const int n = std::clamp(count, 2, 4096);
    const double k = std::max(stretch, 0.05);
    const double rw = rect.width / n;
    const double reach = std::abs(shift) + (rw + 1) * (1 / k + 1) + 2;
    ImageKernel::Options options;
    options.regionOfInterest = [reach](int, const ImageRect& r) { return r.insetBy(-reach, -1); };
    // The sine repeats every 2π, so dropping whole turns leaves the picture the same while a large
    // phase keeps its precision when narrowed to float.
    const double turn = std::fmod(phase, 2 * pi);
    // The first vector packs left edge, width, rib count and stretch, from which the kernel
    // derives the rib width as y / z.
    return kernel
        .apply(rect, {image.clampedToExtent()},
               {{float(rect.minX()), float(rect.width), float(n), float(k)},
                {float(shift), float(turn)},
                {float(std::clamp(light, 0.0, 1.0)), float(std::clamp(dark, 0.0, 1.0))}},
               options)
        .cropped(rect);
}

Image rgbSplit(const Image& image, double offset) {
    // kvrsShift: the left read's pixel centre below it and the weight of the next one; the right read's
    // likewise (the shift is the same for every pixel, so only the whole-pixel part depends on p).
    static const ImageKernel kernel("kv_effectRgbSplit", ImageKernel::Kind::sampler, 1, {{"kvrsShift", "vec4"}},
                                    R"(float xl = floor(p.x) + kvrsShift.x;
float xr = floor(p.x) + kvrsShift.z;
vec4 l = mix(src0(vec2(xl, p.y)), src0(vec2(xl + 1.0, p.y)), kvrsShift.y);
vec4 c = src0(p);
vec4 r = mix(src0(vec2(xr, p.y)), src0(vec2(xr + 1.0, p.y)), kvrsShift.w);
return clamp(vec4(l.r, c.g, r.b, l.a + c.a + r.a), 0.0, 1.0);)");
    const ImageRect e = image.extent();
    if (image.isEmpty()) return image;
    // A picture without usable bounds cannot be clamped and cropped here, so it takes the filtered
    // split instead.
    if (!usableExtent(e)) return chromaSplit(image, offset);
    const double d = std::isfinite(offset) ? std::clamp(offset, -1e6, 1e6) : 0.0;
    // A read at x − d from the pixel centre ⌊x⌋ + 0.5 lies between the centres ⌊x⌋ + 0.5 + ⌊−d⌋ and the next.
    const double left = std::floor(-d), right = std::floor(d);
    ImageKernel::Options options;
    // The farther of the two neighbours mixed for a shifted channel can lie almost a pixel beyond
    // the offset, which the extra 2 covers.
    const double reach = std::abs(d) + 2;
    options.regionOfInterest = [reach](int, const ImageRect& r) { return r.insetBy(-reach, 0); };
    // Whole pixel steps plus 0.5 put all five reads on pixel centres; the fractional part of the
    // shift lives only in the mix weights.
    options.readsPixelCentres = true;
    // An offset of 2.3 gives left = −3 with weight 0.7 and right = 2 with weight 0.3. Red then
    // mixes centres 3 and 2 pixels to the left, which averages 2.3, and blue those 2 and 3 to the
    // right.
    return kernel
        .apply(e, {image.clampedToExtent()},
               {{float(left + 0.5), float(-d - left), float(right + 0.5), float(d - right)}}, options)
        .cropped(e);
}

Image hueAdjusted(const Image& image, double radians) {
    if (!std::isfinite(radians) || radians == 0) return image;
    // Rotation about the grey axis u = (1, 1, 1)/√3: cos θ·I + (1 − cos θ)·u·uᵀ + sin θ·[u]×. Linear without
    // a bias, so it applies to premultiplied values alike.
    const double c = std::cos(radians), s = std::sin(radians) / std::sqrt(3.0), o = (1 - c) / 3;
    // Each row sums to c + 3o = 1, which is why greys stay put. At 120 degrees c is −0.5 while s
    // and o are both 0.5, so the rows become a pure channel swap that turns red into green.
    ColourMatrix m;
    m.r = {c + o, o - s, o + s, 0};
    m.g = {o + s, c + o, o - s, 0};
    m.b = {o - s, o + s, c + o, 0};
    return image.colourMatrix(m);
}

Image iridescentFill(const ImageRect& rect, double t) {
    // The pixel is projected on the axis to give f from 0 at the start to 1 at the end, held there
    // beyond both ends; the middle colour sits at f = 0.5.
    static const ImageKernel kernel("kv_effectGradient3", ImageKernel::Kind::point, 0,
                                    {{"kvg3Start", "vec2"}, {"kvg3Axis", "vec2"}, {"kvg3C0", "vec4"},
                                     {"kvg3C1", "vec4"}, {"kvg3C2", "vec4"}},
                                    R"(float f = clamp(dot(p - kvg3Start, kvg3Axis) / dot(kvg3Axis, kvg3Axis), 0.0, 1.0);
return f < 0.5 ? mix(kvg3C0, kvg3C1, 2.0 * f) : mix(kvg3C1, kvg3C2, 2.0 * f - 1.0);)");
    if (!usableExtent(rect)) return Image();
    const double time = std::isfinite(t) ? t : 0;
    // The angle swings between 140 and 180 degrees. Together with the hue swing below, the look
    // repeats after 10π, about 31.4 units of time.
    const double angle = 160 + 20 * std::sin(0.8 * time);
    const double theta = (angle - 90) * pi / 180;
    const double half = std::hypot(rect.width, rect.height) / 2;
    // The y part is negated because y points up here: at 180 degrees theta is 90, so the axis
    // starts above the centre and runs down.
    const double dx = std::cos(theta) * half, dy = -std::sin(theta) * half;
    auto colour = [](double r, double g, double b) {
        // The stops are converted from sRGB before the kernel mixes them, and their alpha of 1
        // means premultiplying would change nothing.
        const ImageColour c = ImageColour::encoded(r, g, b);
        return std::vector<float>{float(c.r), float(c.g), float(c.b), 1.0f};
    };
    const Image fill = kernel.apply(rect, {},
                                    {{float(rect.midX() - dx), float(rect.midY() - dy)},
                                     {float(2 * dx), float(2 * dy)},
                                     colour(0.78, 0.83, 1.0),
                                     colour(0.95, 0.8, 0.95),
                                     colour(0.75, 0.95, 0.93)});
    return hueAdjusted(fill, 0.35 * std::sin(0.6 * time)).cropped(rect);
}

}  // namespace kestrune::effectFilters
