/*
 * Turns look settings into image passes: colour changes, white balance, sharpening, clamping,
 * noise, grain, edge darkening and glow. Purely linear colour changes go through a ColourMatrix;
 * the rest keep their GLSL in a static ImageKernel, built on the first call and shared by later
 * ones, whose parameter groups must be passed in the order they were declared. White balance is
 * worked out on the processor first, from temperature and tint to white points and from two white
 * points to one 3×3 matrix. The functions that run a kernel on a picture hand an empty picture
 * straight back. randomNoise and grainOverlay share one hash, so both read the same lattice.
 */
#include "KestruneCore/look/GradeKernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "KestruneCore/image/ImageKernel.h"

namespace kestrune::gradeKernels {

namespace {

using Matrix3 = std::array<double, 9>;  // row major

// The right factor acts first: applied(multiplied(a, b), v) equals a applied to b applied to v, up
// to rounding. whiteBalanceMatrix relies on this order when it chains its steps.
Matrix3 multiplied(const Matrix3& a, const Matrix3& b) {
    // Must start at zero, since the innermost loop adds into each element three times.
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

// Cofactors, transposed and divided by the determinant. The determinant must not be zero and is
// not tested; whiteBalanceMatrix passes the two constant matrices above, which are both
// invertible.
Matrix3 inverted(const Matrix3& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double k = 1 / det;
    return {(m[4] * m[8] - m[5] * m[7]) * k, (m[2] * m[7] - m[1] * m[8]) * k, (m[1] * m[5] - m[2] * m[4]) * k,
            (m[5] * m[6] - m[3] * m[8]) * k, (m[0] * m[8] - m[2] * m[6]) * k, (m[2] * m[3] - m[0] * m[5]) * k,
            (m[3] * m[7] - m[4] * m[6]) * k, (m[1] * m[6] - m[0] * m[7]) * k, (m[0] * m[4] - m[1] * m[3]) * k};
}

std::array<double, 3> applied(const Matrix3& m, const std::array<double, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Linear BT.709/sRGB to CIE XYZ (D65), and the Bradford cone response.
constexpr Matrix3 rgbToXYZ{0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                           0.0721750, 0.0193339, 0.1191920, 0.9503041};
constexpr Matrix3 bradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};

// Chromaticity of the Planckian locus (Kim et al.'s cubic fit), 1667 K to 25000 K.
std::array<double, 2> planckianXY(double kelvin) {
    // Values that are not finite are replaced before clamping because std::clamp would pass a NaN
    // on. The lower bound also keeps the divisions by t, t2 and t3 below away from zero.
    const double t = std::clamp(std::isfinite(kelvin) ? kelvin : 6500.0, 1667.0, 25000.0);
    const double t2 = t * t, t3 = t2 * t;
    // The fit for x changes at 4000 K, while the one for y changes at 2222 K as well, hence two
    // cases here and three below. For 6500 K the second case gives x = 0.3135, and the last cubic
    // then gives y = 0.3237.
    const double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                               : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (t <= 2222)
        y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (t <= 4000)
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else
        y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

// CIE 1931 xy to CIE 1960 uv, the plane in which the tint is measured. For xy (0.3135, 0.3237) the
// divisor is about 6.257, giving uv (0.2004, 0.3104).
std::array<double, 2> toUV(const std::array<double, 2>& xy) {
    const double d = -2 * xy[0] + 12 * xy[1] + 3;
    return {4 * xy[0] / d, 6 * xy[1] / d};
}

// The white point (XYZ with Y = 1) of a temperature and a tint: the locus point moved across the locus in
// CIE 1960 uv, positive tint towards green.
std::array<double, 3> whitePoint(double kelvin, double tint) {
    // Held to the range here too, so that t − 50 and t + 50 lie around the temperature really
    // used. At an end of the range planckianXY holds one of the two back, and the direction comes
    // from the remaining 50 K step.
    const double t = std::clamp(std::isfinite(kelvin) ? kelvin : 6500.0, 1667.0, 25000.0);
    std::array<double, 2> uv = toUV(planckianXY(t));
    // A distance in uv: a tint of 30 moves the point by 0.01. A tint that is not finite counts as
    // none.
    const double shift = std::isfinite(tint) ? tint / 3000 : 0;
    if (shift != 0) {
        const auto a = toUV(planckianXY(t - 50));
        const auto b = toUV(planckianXY(t + 50));
        // The step from a to b turned by a quarter, so the move runs across the locus and leaves
        // the position along it nearly unchanged. Dividing by the length makes `shift` the exact
        // distance moved.
        double nu = -(b[1] - a[1]), nv = b[0] - a[0];  // a normal of the locus' direction
        const double length = std::hypot(nu, nv);
        if (length > 0) {
            nu /= length, nv /= length;
            // The comma joins both sign changes under the one condition. Splitting them into two
            // statements without braces would flip nv every time.
            if (nv < 0) nu = -nu, nv = -nv;  // v grows towards green
            uv = {uv[0] + shift * nu, uv[1] + shift * nv};
        }
    }
    // The inverse of toUV: uv (0.2004, 0.3104) gives d of about 1.918 and returns to xy (0.3135,
    // 0.3237). Dividing by y below then sets Y to 1, so two white points differ in colour and not
    // in brightness.
    const double d = 2 * uv[0] - 8 * uv[1] + 4;
    const double x = 3 * uv[0] / d, y = 2 * uv[1] / d;
    return {x / y, 1.0, (1 - x - y) / y};
}

// The noise lattice: an integer hash of the lattice point (a xorshift-multiply mix), three channels from
// three seeds, each hashed from the one before. Guarded, since two kernels of one pass may both bring it.
constexpr const char* noiseHelpers = R"(#ifndef KV_LOOK_NOISE
#define KV_LOOK_NOISE
uint kv_lookNoiseHash(uint h) {
    h ^= h >> 16; h *= 0x7feb352du; h ^= h >> 15; h *= 0x846ca68bu; h ^= h >> 16;
    return h;
}
vec3 kv_lookNoiseAt(ivec2 i) {
    uint h = kv_lookNoiseHash(uint(i.x) * 0x8da6b343u ^ uint(i.y) * 0xd8163841u);
    uint g = kv_lookNoiseHash(h ^ 0x9e3779b9u);
    uint b = kv_lookNoiseHash(g ^ 0x85ebca6bu);
    return vec3(float(h >> 8), float(g >> 8), float(b >> 8)) * (1.0 / 16777216.0);
}
// The green of the lattice point whose coordinates, multiplied by their seeds, are x and y: the four points
// around a pixel take two multiplications instead of eight, since (i + 1)·k = i·k + k.
float kv_lookNoiseGreenOf(uint x, uint y) {
    uint h = kv_lookNoiseHash(x ^ y);
    return float(kv_lookNoiseHash(h ^ 0x9e3779b9u) >> 8) * (1.0 / 16777216.0);
}
#endif
)";

// The sRGB curves for values of any size, built on the engine's polynomials for 0…1 (see the pass prelude):
// a value above 1 is divided into that range by a power of 16 before encoding, or its decoded base by a
// power of 4 before decoding, and the curve's scale for that power is put back. Two powers reach a linear
// 4096, far above any picture; larger values are taken as that. Unlike pow, this costs a polynomial and a
// few selects where a processor runs the passes. Above 1 it keeps within about 1.3e-4 of the encoded value
// and 0.2 % of the decoded one (the unit polynomials' error, scaled up with the value). The sign is copied
// onto the encoded magnitude as a bit, and the decoding takes values already at or above 0 (the grade's
// contrast step clamps there), both cheaper than sign() and abs() on a processor.
constexpr const char* curveHelpers = R"(vec3 kv_lookEncodeSRGB(vec3 l) {
    vec3 a = min(abs(l), vec3(4096.0));
    bvec3 over1 = greaterThan(a, vec3(1.0)), over16 = greaterThan(a, vec3(16.0)), over256 = greaterThan(a, vec3(256.0));
    vec3 down = mix(mix(mix(vec3(1.0), vec3(0.0625), over1), vec3(0.00390625), over16), vec3(0.000244140625), over256);
    vec3 up = mix(mix(mix(vec3(1.0), vec3(3.174802103936399), over1), vec3(10.07936839915899), over16), vec3(32.0), over256);
    vec3 e = (kv_encodeSRGBUnit(a * down) + 0.055) * up - 0.055;
    return uintBitsToFloat(floatBitsToUint(e) | (floatBitsToUint(l) & uvec3(0x80000000u)));
}
vec3 kv_lookDecodeSRGBPositive(vec3 v) {
    // The decoded base (v + 0.055) / 1.055 is compared with 4 and 16 as v against 4.165 and 16.825, and
    // scaled down from v + 0.055 directly; 67.52 is a base of 64.
    bvec3 over1 = greaterThan(v, vec3(1.0)), over4 = greaterThan(v, vec3(4.165)), over16 = greaterThan(v, vec3(16.825));
    vec3 down = mix(mix(vec3(0.25), vec3(0.0625), over4), vec3(0.015625), over16);
    vec3 up = mix(mix(mix(vec3(1.0), vec3(27.85761802547597), over1), vec3(776.0468820533237), over4), vec3(21618.81761010309), over16);
    vec3 x = mix(v, min(v + 0.055, vec3(67.52)) * down - 0.055, over1);
    return kv_decodeSRGBUnit(x) * up;
}
)";

}  // namespace

// A stop is a doubling: ev 1 gives k = 2, ev −1 gives 0.5 and ev 0 leaves the colours as they are.
// A pure scaling without an offset comes out the same on straight and on premultiplied colours.
Image exposureAdjusted(const Image& image, double ev) {
    const double k = std::exp2(ev);
    ColourMatrix m;
    m.r = {k, 0, 0, 0};
    m.g = {0, k, 0, 0};
    m.b = {0, 0, k, 0};
    return image.colourMatrix(m);
}

Image colourControls(const Image& image, double saturation, double brightness, double contrast) {
    // The colours are unpremultiplied first because the offset and the spread about 0.5 are not
    // plain scalings and would otherwise depend on alpha. With brightness 0 and contrast 1.2, 0.75
    // becomes 0.8, while 0.05 becomes −0.04 and is cut to 0.
    static const ImageKernel kernel("kv_lookColourControls", ImageKernel::Kind::point, 1, {{"controls", "vec3"}},
                                    R"(vec4 c = kv_unpremultiply(s0);
vec3 rgb = mix(vec3(dot(c.rgb, vec3(0.2126, 0.7152, 0.0722))), c.rgb, controls.x);
rgb = (rgb + controls.y - 0.5) * controls.z + 0.5;
return kv_premultiply(vec4(max(rgb, vec3(0.0)), c.a));)");
    if (image.isEmpty()) return image;
    return kernel.apply(image.extent(), {image}, {{float(saturation), float(brightness), float(contrast)}});
}

Image gradedColours(const Image& image, double ev, double saturation, double contrast,
                    const std::array<double, 9>& whiteBalance) {
    // The cut at 0 after the contrast is required by the decoding helper, which takes no negative
    // values. Alpha is multiplied in before the matrix, which gives the same result as after it
    // because the matrix has no offset. The matrix comes last and nothing is cut after it, so
    // results below 0 can leave this pass.
    static const ImageKernel kernel = ImageKernel("kv_lookGradedColours", ImageKernel::Kind::point, 1,
                                                  {{"kvgcControls", "vec3"}, {"kvgcBalance", "mat3"}},
                                                  R"(vec4 c = kv_unpremultiply(s0);
vec3 e = kv_lookEncodeSRGB(c.rgb * kvgcControls.x);
vec3 rgb = mix(vec3(dot(e, vec3(0.2126, 0.7152, 0.0722))), e, kvgcControls.y);
rgb = max((rgb - 0.5) * kvgcControls.z + 0.5, vec3(0.0));
return vec4(kvgcBalance * (kv_lookDecodeSRGBPositive(rgb) * c.a), c.a);)",
                                                  curveHelpers)
                                          .keepingAlpha();
    if (image.isEmpty()) return image;
    const std::array<double, 9>& w = whiteBalance;
    // GLSL fills a mat3 column by column, so the row-major matrix is handed over as w[0], w[3],
    // w[6] for the first column, and so on. Passing it in array order would apply the transpose,
    // which goes unnoticed with a neutral balance because the identity is its own transpose.
    return kernel.apply(image.extent(), {image},
                        {{float(std::exp2(ev)), float(saturation), float(contrast)},
                         {float(w[0]), float(w[3]), float(w[6]), float(w[1]), float(w[4]), float(w[7]), float(w[2]),
                          float(w[5]), float(w[8])}});
}

std::array<double, 9> whiteBalanceMatrix(double temperature, double tint, double targetTemperature,
                                         double targetTint) {
    const auto cone = [](const std::array<double, 3>& xyz) { return applied(bradford, xyz); };
    // The names cross over on purpose: the target pair describes the light the picture is adapted
    // from, the other pair the light it is adapted to. Swapping them would turn warming into
    // cooling. Equal pairs give a scale of 1 in each cone channel and so the identity, up to
    // rounding.
    const auto source = cone(whitePoint(targetTemperature, targetTint));
    const auto destination = cone(whitePoint(temperature, tint));
    const Matrix3 scale{destination[0] / source[0], 0, 0, 0, destination[1] / source[1], 0,
                        0, 0, destination[2] / source[2]};
    // Read from right to left: XYZ to cone responses, scaled channel by channel, and back to XYZ.
    // The return line wraps this in the same way between linear RGB and XYZ.
    const Matrix3 adaptation = multiplied(inverted(bradford), multiplied(scale, bradford));
    return multiplied(inverted(rgbToXYZ), multiplied(adaptation, rgbToXYZ));
}

Image temperatureAndTint(const Image& image, double temperature, double tint, double targetTemperature,
                         double targetTint) {
    const Matrix3 w = whiteBalanceMatrix(temperature, tint, targetTemperature, targetTint);
    ColourMatrix m;
    // ColourMatrix is set by rows, so the row-major matrix goes in as stored, unlike the mat3 of
    // gradedColours.
    m.r = {w[0], w[1], w[2], 0};
    m.g = {w[3], w[4], w[5], 0};
    m.b = {w[6], w[7], w[8], 0};
    return image.colourMatrix(m);
}

Image falseColour(const Image& image, const ImageColour& dark, const ImageColour& light) {
    // `dark` and `light` are straight colours, mixed as such and premultiplied only at the end.
    // With alphas 1 and 0.5, a luma of 0.25 gives a ramp alpha of 0.875, and a pixel of alpha 0.8
    // ends at 0.7.
    static const ImageKernel kernel("kv_lookFalseColour", ImageKernel::Kind::point, 1,
                                    {{"dark", "vec4"}, {"light", "vec4"}},
                                    R"(vec4 c = kv_unpremultiply(s0);
vec4 ramp = mix(dark, light, clamp(dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0));
return kv_premultiply(vec4(ramp.rgb, ramp.a * c.a));)");
    if (image.isEmpty()) return image;
    return kernel.apply(image.extent(), {image},
                        {{float(dark.r), float(dark.g), float(dark.b), float(dark.a)},
                         {float(light.r), float(light.g), float(light.b), float(light.a)}});
}

Image sharpenLuminance(const Image& image, double sharpness, double radius) {
    // Adding one amount to all three channels keeps the differences between them, so edges gain no
    // coloured fringes. A luma of 0.6 over a blurred 0.5 with sharpness 0.5 adds 0.05 to each.
    // Results are not clamped and may fall below 0 or rise above 1.
    static const ImageKernel kernel("kv_lookSharpenLuma", ImageKernel::Kind::point, 2, {{"sharpness", "float"}},
                                    R"(vec4 c = kv_unpremultiply(s0);
vec4 b = kv_unpremultiply(s1);
float detail = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)) - dot(b.rgb, vec3(0.2126, 0.7152, 0.0722));
return kv_premultiply(vec4(c.rgb + sharpness * detail, c.a));)");
    // Written as a negated comparison so that a radius that is not a number also returns the
    // picture unsharpened; `radius <= 0` would let it through to the blur.
    if (image.isEmpty() || !(radius > 0)) return image;
    const ImageRect e = image.extent();
    // Clamping has to come before the blur: otherwise the border would mix with the emptiness
    // outside and its luma difference would show as a bright rim. The crop brings the result back
    // to the picture's extent.
    const Image blurred = image.clampedToExtent().gaussianBlurred(radius).cropped(e);
    return kernel.apply(e, {image, blurred}, {{float(sharpness)}});
}

Image colourClamped(const Image& image, const std::array<double, 4>& minimum, const std::array<double, 4>& maximum) {
    // Works on the premultiplied values as they are, and the four ranges are independent: lowering
    // the highest alpha does not lower the colours with it. Each minimum must not exceed its
    // maximum, since GLSL leaves clamp undefined otherwise.
    static const ImageKernel kernel("kv_lookColourClamp", ImageKernel::Kind::point, 1,
                                    {{"lowest", "vec4"}, {"highest", "vec4"}}, "return clamp(s0, lowest, highest);");
    if (image.isEmpty()) return image;
    return kernel.apply(image.extent(), {image},
                        {{float(minimum[0]), float(minimum[1]), float(minimum[2]), float(minimum[3])},
                         {float(maximum[0]), float(maximum[1]), float(maximum[2]), float(maximum[3])}});
}

Image randomNoise(ImagePoint offset, double zoom) {
    // Bilinear between lattice points whose centres sit at half pixels.
    static const ImageKernel kernel("kv_lookRandomNoise", ImageKernel::Kind::point, 0,
                                    {{"noiseOffset", "vec2"}, {"noiseZoom", "float"}},
                                    R"(vec2 q = p / noiseZoom - noiseOffset - 0.5;
vec2 cell = floor(q);
vec2 w = q - cell;
ivec2 i = ivec2(cell);
vec3 a = kv_lookNoiseAt(i);
vec3 b = kv_lookNoiseAt(i + ivec2(1, 0));
vec3 c = kv_lookNoiseAt(i + ivec2(0, 1));
vec3 d = kv_lookNoiseAt(i + ivec2(1, 1));
return vec4(mix(mix(a, b, w.x), mix(c, d, w.x), w.y), 1.0);)",
                                    noiseHelpers);
    // The zoom is a divisor in the kernel, so zero, negative and non-finite values fall back to 1.
    // With zoom 1 and no offset, a pixel centre at x = 2.5 reads lattice point 2 exactly; with
    // zoom 2 it lands at 0.75, a quarter of point 0 and three quarters of point 1.
    const double z = std::isfinite(zoom) && zoom > 0 ? zoom : 1;
    const double ox = std::isfinite(offset.x) ? offset.x : 0;
    const double oy = std::isfinite(offset.y) ? offset.y : 0;
    return kernel.apply(ImageRect::infinite(), {}, {{float(ox), float(oy)}, {float(z)}});
}

Image grainOverlay(const Image& image, ImagePoint offset, double zoom, double base, double gain) {
    // The position formula must stay the same as randomNoise's for the two to agree. A grey of 0.5
    // leaves an opaque picture unchanged; with base 0.35 and gain 0.3, g = 1 gives a grey of 0.65,
    // which takes 0.4 to 0.52 and 0.8 to 0.86. `ga` is the grey's coverage, falling off across
    // fractional edges of the extent. Where the picture is fully transparent the grey itself
    // shows, with alpha `ga`.
    static const ImageKernel kernel("kv_lookGrainOverlay", ImageKernel::Kind::point, 1,
                                    {{"kvgoNoise", "vec3"}, {"kvgoGrey", "vec2"}, {"kvgoExtent", "vec4"}},
                                    R"(vec2 q = p / kvgoNoise.z - kvgoNoise.xy - 0.5;
vec2 cell = floor(q);
vec2 w = q - cell;
ivec2 i = ivec2(cell);
uint x0 = uint(i.x) * 0x8da6b343u, y0 = uint(i.y) * 0xd8163841u;
uint x1 = x0 + 0x8da6b343u, y1 = y0 + 0xd8163841u;
float a = kv_lookNoiseGreenOf(x0, y0);
float b = kv_lookNoiseGreenOf(x1, y0);
float c = kv_lookNoiseGreenOf(x0, y1);
float d = kv_lookNoiseGreenOf(x1, y1);
float grey = kvgoGrey.y * mix(mix(a, b, w.x), mix(c, d, w.x), w.y) + kvgoGrey.x;
vec2 k = clamp(p - kvgoExtent.xy + 0.5, 0.0, 1.0) * clamp(kvgoExtent.zw - p + 0.5, 0.0, 1.0);
float ga = k.x * k.y;
vec3 cs = vec3(ga > 0.0 ? grey : 0.0);
vec3 cb = s0.rgb * (s0.a > 0.0 ? 1.0 / s0.a : 0.0);
vec3 mixed = mix(2.0 * cb * cs, 1.0 - 2.0 * (1.0 - cb) * (1.0 - cs), greaterThan(cb, vec3(0.5)));
return vec4((1.0 - s0.a) * cs * ga + (1.0 - ga) * s0.rgb + ga * s0.a * mixed, ga + s0.a - ga * s0.a);)",
                                    noiseHelpers);
    const ImageRect e = image.extent();
    if (image.isEmpty()) return image;
    const double z = std::isfinite(zoom) && zoom > 0 ? zoom : 1;
    const double ox = std::isfinite(offset.x) ? offset.x : 0;
    const double oy = std::isfinite(offset.y) ? offset.y : 0;
    return kernel.apply(e, {image},
                        {{float(ox), float(oy), float(z)},
                         {float(base), float(gain)},
                         {float(e.minX()), float(e.minY()), float(e.maxX()), float(e.maxY())}});
}

Image vignetteEffect(const Image& image, ImagePoint centre, double radius, double intensity, double falloff) {
    // The factor scales premultiplied colour and leaves alpha alone, so the edges darken without
    // turning transparent. An intensity above 1 reaches black before the outer radius, where the
    // cut at 0 holds it.
    static const ImageKernel kernel("kv_lookVignette", ImageKernel::Kind::point, 1,
                                    {{"centre", "vec2"}, {"radii", "vec2"}, {"intensity", "float"}},
                                    R"(float t = smoothstep(radii.x, radii.y, length(p - centre));
float f = max(1.0 - intensity * t, 0.0);
return vec4(s0.rgb * f, s0.a);)");
    if (image.isEmpty()) return image;
    const double r = std::isfinite(radius) ? std::max(radius, 0.0) : 0.0;
    const double fall = std::isfinite(falloff) ? std::clamp(falloff, 0.0, 1.0) : 0.0;
    const double r0 = r * (1 - fall);
    // smoothstep is undefined for equal edges, which a falloff or radius of 0 would give, so the
    // outer one is pushed a little outwards. A radius of 420 with falloff 0.6 gives 168 and 672,
    // and halfway, at 420, half the intensity applies.
    const double r1 = std::max(r * (1 + fall), r0 + 1e-3);
    return kernel.apply(image.extent(), {image},
                        {{float(centre.x), float(centre.y)}, {float(r0), float(r1)},
                         {float(std::isfinite(intensity) ? intensity : 0.0)}});
}

Image bloomGlow(const Image& image, double radius, double intensity) {
    // The room left below 1 weights the glow, so a channel already at or above 1 gains nothing. A
    // channel of 0.6 with a blurred 0.5 and intensity 0.4 gains 0.2 · 0.4 and becomes 0.68. Alpha
    // is screened in the same way.
    static const ImageKernel kernel("kv_lookBloom", ImageKernel::Kind::point, 2, {{"intensity", "float"}},
                                    R"(vec4 glow = s1 * intensity;
return vec4(s0.rgb + glow.rgb * max(vec3(1.0) - s0.rgb, vec3(0.0)), s0.a + glow.a * max(1.0 - s0.a, 0.0));)");
    if (image.isEmpty()) return image;
    const ImageRect e = image.extent();
    // As in sharpenLuminance, clamping before the blur keeps the glow from fading towards the
    // border. A negative radius counts as 0.
    const Image blurred = image.clampedToExtent().gaussianBlurred(std::max(radius, 0.0)).cropped(e);
    return kernel.apply(e, {image, blurred}, {{float(std::isfinite(intensity) ? intensity : 0.0)}});
}

}  // namespace kestrune::gradeKernels
