// The engine's built-in filters: blends, masks, colour matrices, colour matching and the Gaussian blur.

#include <algorithm>
#include <cmath>
#include <string>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageNode.h"

namespace kestrune {

namespace {

// Separable blend functions B(cb, cs) on unpremultiplied colours; the kernel composites their result with
// source-over alphas: (1 − αb)·Cs + (1 − αs)·Cb + αs·αb·B(cb, cs).
std::string separableBlend(BlendMode mode) {
    switch (mode) {
        case BlendMode::multiply:
            return "return cb * cs;";
        case BlendMode::screen:
            return "return cb + cs - cb * cs;";
        case BlendMode::overlay:
            return "return vec3(cb.r <= 0.5 ? 2.0 * cb.r * cs.r : 1.0 - 2.0 * (1.0 - cb.r) * (1.0 - cs.r),"
                   " cb.g <= 0.5 ? 2.0 * cb.g * cs.g : 1.0 - 2.0 * (1.0 - cb.g) * (1.0 - cs.g),"
                   " cb.b <= 0.5 ? 2.0 * cb.b * cs.b : 1.0 - 2.0 * (1.0 - cb.b) * (1.0 - cs.b));";
        case BlendMode::hardLight:
            return "return vec3(cs.r <= 0.5 ? 2.0 * cb.r * cs.r : 1.0 - 2.0 * (1.0 - cb.r) * (1.0 - cs.r),"
                   " cs.g <= 0.5 ? 2.0 * cb.g * cs.g : 1.0 - 2.0 * (1.0 - cb.g) * (1.0 - cs.g),"
                   " cs.b <= 0.5 ? 2.0 * cb.b * cs.b : 1.0 - 2.0 * (1.0 - cb.b) * (1.0 - cs.b));";
        case BlendMode::softLight:
            return R"(vec3 d = mix(((16.0 * cb - 12.0) * cb + 4.0) * cb, sqrt(max(cb, 0.0)), step(0.25, cb));
return mix(cb - (1.0 - 2.0 * cs) * cb * (1.0 - cb), cb + (2.0 * cs - 1.0) * (d - cb), step(0.5, cs));)";
        case BlendMode::darken:
            return "return min(cb, cs);";
        case BlendMode::lighten:
            return "return max(cb, cs);";
        case BlendMode::difference:
            return "return abs(cb - cs);";
        case BlendMode::sourceOver:
        case BlendMode::addition:
            break;
    }
    return "return cs;";
}

const ImageKernel& blendKernel(BlendMode mode) {
    static const ImageKernel over("kv_over", ImageKernel::Kind::point, 2, {},
                                  "return s0 + s1 * (1.0 - s0.a);");
    static const ImageKernel addition("kv_addition", ImageKernel::Kind::point, 2, {}, "return s0 + s1;");
    auto separable = [](BlendMode m, const char* name) {
        return ImageKernel(
            name, ImageKernel::Kind::point, 2, {},
            R"(vec3 cs = s0.a > 0.0 ? s0.rgb * (1.0 / s0.a) : vec3(0.0);
vec3 cb = s1.a > 0.0 ? s1.rgb * (1.0 / s1.a) : vec3(0.0);
vec3 mixed = kv_blend_)" +
                std::string(name) + R"((cb, cs);
return vec4((1.0 - s1.a) * s0.rgb + (1.0 - s0.a) * s1.rgb + s0.a * s1.a * mixed, s0.a + s1.a - s0.a * s1.a);)",
            "vec3 kv_blend_" + std::string(name) + "(vec3 cb, vec3 cs) {\n" + separableBlend(m) + "\n}\n");
    };
    static const ImageKernel multiply = separable(BlendMode::multiply, "multiply");
    static const ImageKernel screen = separable(BlendMode::screen, "screen");
    static const ImageKernel overlay = separable(BlendMode::overlay, "overlay");
    static const ImageKernel softLight = separable(BlendMode::softLight, "softLight");
    static const ImageKernel hardLight = separable(BlendMode::hardLight, "hardLight");
    static const ImageKernel darken = separable(BlendMode::darken, "darken");
    static const ImageKernel lighten = separable(BlendMode::lighten, "lighten");
    static const ImageKernel difference = separable(BlendMode::difference, "difference");
    switch (mode) {
        case BlendMode::sourceOver:
            return over;
        case BlendMode::addition:
            return addition;
        case BlendMode::multiply:
            return multiply;
        case BlendMode::screen:
            return screen;
        case BlendMode::overlay:
            return overlay;
        case BlendMode::softLight:
            return softLight;
        case BlendMode::hardLight:
            return hardLight;
        case BlendMode::darken:
            return darken;
        case BlendMode::lighten:
            return lighten;
        case BlendMode::difference:
            return difference;
    }
    return over;
}

}  // namespace

bool isBlendKernel(const ImageKernel::Definition& kernel, bool* sourceOver) {
    static const BlendMode modes[] = {BlendMode::sourceOver, BlendMode::addition,  BlendMode::multiply,
                                      BlendMode::screen,     BlendMode::overlay,   BlendMode::softLight,
                                      BlendMode::hardLight,  BlendMode::darken,    BlendMode::lighten,
                                      BlendMode::difference};
    for (const BlendMode mode : modes)
        if (blendKernel(mode).definition().get() == &kernel) {
            if (sourceOver) *sourceOver = mode == BlendMode::sourceOver;
            return true;
        }
    return false;
}

Image Image::composited(const Image& background) const {
    return blended(BlendMode::sourceOver, background);
}

Image Image::blended(BlendMode mode, const Image& background) const {
    // With either side clear everywhere every mode gives the other side.
    if (isEmpty()) return background;
    if (background.isEmpty()) return *this;
    return blendKernel(mode).apply(extent().unionWith(background.extent()), {*this, background}, {});
}

namespace {

const ImageKernel& maskBlendKernel() {
    static const ImageKernel kernel(
        "kv_blendWithMask", ImageKernel::Kind::point, 3, {},
        "float m = clamp(kv_luma(s1), 0.0, 1.0);\nreturn s0 * m + s2 * (1.0 - m);");
    return kernel;
}

}  // namespace

bool isMaskBlendKernel(const ImageKernel::Definition& kernel) {
    return maskBlendKernel().definition().get() == &kernel;
}

Image Image::blendedWithMask(const Image& mask, const Image& background) const {
    const ImageKernel& kernel = maskBlendKernel();
    const ImageRect shown = extent().intersection(mask.extent());
    if (shown.isEmpty()) return background;
    return kernel.apply(shown.unionWith(background.extent()), {*this, mask, background}, {});
}

Image Image::dissolved(const Image& target, double time) const {
    static const ImageKernel kernel("kv_dissolve", ImageKernel::Kind::point, 2, {{"amount", "float"}},
                                    "return mix(s0, s1, amount);");
    const double t = std::isfinite(time) ? std::clamp(time, 0.0, 1.0) : 0.0;
    const ImageRect extent = this->extent().unionWith(target.extent());
    if (extent.isEmpty()) return Image();
    return kernel.apply(extent, {*this, target}, {{float(t)}});
}

Image Image::colourMatrix(const ColourMatrix& m) const {
    static const ImageKernel kernel("kv_colourMatrix", ImageKernel::Kind::point, 1,
                                    {{"matrix", "mat4"}, {"bias", "vec4"}}, "return matrix * s0 + bias;");
    if (isEmpty()) return *this;
    std::vector<float> columns;
    for (int j = 0; j < 4; ++j)
        for (const auto* row : {&m.r, &m.g, &m.b, &m.a}) columns.push_back(float((*row)[j]));
    return kernel.apply(extent(), {*this},
                        {columns, {float(m.bias[0]), float(m.bias[1]), float(m.bias[2]), float(m.bias[3])}});
}

Image Image::withOpacity(double opacity) const {
    if (opacity >= 0.999) return *this;
    const double a = std::isfinite(opacity) ? std::max(opacity, 0.0) : 0.0;
    ColourMatrix m;
    m.r = {a, 0, 0, 0};
    m.g = {0, a, 0, 0};
    m.b = {0, 0, a, 0};
    m.a = {0, 0, 0, a};
    return colourMatrix(m);
}

Image Image::matchedToWorkingSpace(ColourSpace space) const {
    static const ImageKernel fromSRGB(
        "kv_fromSRGB", ImageKernel::Kind::point, 1, {},
        "vec4 c = kv_unpremultiply(s0);\nreturn kv_premultiply(vec4(kv_decodeSRGB(c.rgb), c.a));");
    static const ImageKernel from709(
        "kv_from709", ImageKernel::Kind::point, 1, {},
        "vec4 c = kv_unpremultiply(s0);\nreturn kv_premultiply(vec4(kv_decode709(c.rgb), c.a));");
    if (space == ColourSpace::linear || isEmpty()) return *this;
    return (space == ColourSpace::sRGB ? fromSRGB : from709).apply(extent(), {*this}, {});
}

Image Image::matchedFromWorkingSpace(ColourSpace space) const {
    static const ImageKernel toSRGB(
        "kv_toSRGB", ImageKernel::Kind::point, 1, {},
        "vec4 c = kv_unpremultiply(s0);\nreturn kv_premultiply(vec4(kv_encodeSRGB(c.rgb), c.a));");
    static const ImageKernel to709(
        "kv_to709", ImageKernel::Kind::point, 1, {},
        "vec4 c = kv_unpremultiply(s0);\nreturn kv_premultiply(vec4(kv_encode709(c.rgb), c.a));");
    if (space == ColourSpace::linear || isEmpty()) return *this;
    return (space == ColourSpace::sRGB ? toSRGB : to709).apply(extent(), {*this}, {});
}

// The blur. Small sigmas run as two separable passes of bilinear tap pairs (one texture read covers two
// neighbouring taps). Large ones first halve the picture k times with a [1 3 3 1]/8 filter, blur the small
// copy by what is left of the variance, and let the consumer's bilinear read scale it back up; halving and
// the bilinear enlargement add known variances, which are taken off the small blur. Wide blurs make their first
// level with a 2 × 2 box instead.
namespace {

struct Taps {
    float centre = 1;
    std::vector<float> offsets;
    std::vector<float> weights;
    int radius = 0;
};

Taps gaussianTaps(double sigma) {
    Taps taps;
    const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<double> w(radius + 2, 0.0);
    double sum = 0;
    for (int i = 0; i <= radius; ++i) {
        w[i] = std::exp(-(double(i) * i) / (2 * sigma * sigma));
        sum += i == 0 ? w[i] : 2 * w[i];
    }
    taps.centre = float(w[0] / sum);
    for (int i = 1; i <= radius; i += 2) {
        const double wa = w[i] / sum;
        const double wb = w[i + 1] / sum;
        const double total = wa + wb;
        taps.weights.push_back(float(total));
        taps.offsets.push_back(float(total > 0 ? (i * wa + (i + 1) * wb) / total : i));
    }
    taps.radius = radius;
    return taps;
}

// The separable pass reads a fixed number of tap pairs, so that its loop unrolls into constant reads; the
// pair counts come in a few sizes (unused pairs weigh 0), which keeps the number of programs small.
constexpr int pairCounts[] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64};

const ImageKernel& gaussianKernel(int pairs) {
    static const std::vector<ImageKernel> kernels = [] {
        std::vector<ImageKernel> list;
        for (int n : pairCounts) {
            const std::string count = std::to_string(n);
            list.emplace_back("kv_gaussian" + count, ImageKernel::Kind::sampler, 1,
                              std::vector<ImageKernel::Parameter>{{"direction", "vec2"},
                                                                  {"centre", "float"},
                                                                  {"offsets", "float[" + count + "]"},
                                                                  {"weights", "float[" + count + "]"}},
                              "vec4 c = src0(p) * centre;\n"
                              "for (int i = 0; i < " +
                                  count +
                                  "; ++i) {\n"
                                  "    vec2 o = direction * offsets[i];\n"
                                  "    c += (src0(p + o) + src0(p - o)) * weights[i];\n"
                                  "}\n"
                                  "return c;");
        }
        return list;
    }();
    for (std::size_t i = 0; i < std::size(pairCounts); ++i)
        if (pairs <= pairCounts[i]) return kernels[i];
    return kernels.back();
}

Image separablePass(const Image& input, const ImageRect& extent, double sigma, bool vertical) {
    Taps taps = gaussianTaps(sigma);
    const ImageKernel& kernel = gaussianKernel(static_cast<int>(taps.offsets.size()));
    const double grid = input.node()->grid;
    const double reach = (taps.radius + 1) * grid;
    ImageKernel::Options options;
    options.regionOfInterest = [reach, vertical](int, const ImageRect& r) {
        return vertical ? r.insetBy(0, -reach) : r.insetBy(-reach, 0);
    };
    const std::vector<float> direction =
        vertical ? std::vector<float>{0, float(grid)} : std::vector<float>{float(grid), 0};
    return kernel.apply(extent, {input}, {direction, {taps.centre}, taps.offsets, taps.weights}, options);
}

Image halved(const Image& input, const ImageRect& extent) {
    static const ImageKernel kernel("kv_halve", ImageKernel::Kind::sampler, 1, {{"offset", "float"}},
                                    R"(vec2 o = vec2(offset);
return 0.25 * (src0(p - o) + src0(p + vec2(o.x, -o.y)) + src0(p + vec2(-o.x, o.y)) + src0(p + o));)");
    const double grid = input.node()->grid;
    ImageKernel::Options options;
    options.downsample = 2;
    options.regionOfInterest = [grid](int, const ImageRect& r) { return r.insetBy(-2 * grid, -2 * grid); };
    return kernel.apply(extent, {input}, {{float(0.75 * grid)}}, options);
}

// The first halving of a deep pyramid: a 2 × 2 box, one bilinear read on the corner of four texels, where
// the [1 3 3 1] filter reads sixteen. The box lets detail near the finest period fold back into the half-size
// copy, and only there; for blurs this wide what folds back is blurred away again.
Image boxHalved(const Image& input, const ImageRect& extent) {
    static const ImageKernel kernel("kv_halveBox", ImageKernel::Kind::sampler, 1, {}, "return src0(p);");
    const double grid = input.node()->grid;
    ImageKernel::Options options;
    options.downsample = 2;
    options.regionOfInterest = [grid](int, const ImageRect& r) { return r.insetBy(-grid, -grid); };
    return kernel.apply(extent, {input}, {}, options);
}

// From this sigma on the first halving is a box (see boxHalved): at 18 pixels stripes at the finest period
// fold back to less than one 8-bit step on average, as they do through the [1 3 3 1] filter.
constexpr double boxHalvingSigma = 18;

}  // namespace

Image Image::gaussianBlurred(double sigma, BlurMethod method) const {
    if (!(sigma > 0) || isEmpty()) return *this;
    sigma = std::min(sigma, 2000.0);
    if (sigma < 0.05) return *this;
    const double grow = std::ceil(3 * sigma);
    const ImageRect extent = this->extent().insetBy(-grow, -grow);

    int levels = 0;
    if (method == BlurMethod::automatic || sigma > maxDirectBlurSigma) {
        levels = static_cast<int>(std::floor(std::log2(sigma / 2)));
        // Between sigma 2.5 and 4 one halving already pays: a full-size blur of that reach reads about twice
        // as many texels as the halving and the small blur together.
        if (sigma >= 2.5) levels = std::max(levels, 1);
        levels = std::clamp(levels, 0, 9);
        if (sigma > maxDirectBlurSigma) levels = std::max(levels, 1);
    }
    // A [1 3 3 1] halving adds 0.75 level pixels² of variance (the box a quarter), and the bilinear
    // enlargement a sixth of a level pixel².
    const bool box = sigma >= boxHalvingSigma;
    auto remaining = [sigma, box](int k) {
        const double f = std::pow(4.0, k);
        const double added = (f - 1) / 4 + (k > 0 ? f / 6 : 0) - (box && k > 0 ? 0.5 : 0);
        return (sigma * sigma - added) / f;  // variance left for level k, in level-k pixels²
    };
    while (levels > 0 && remaining(levels) < 1) --levels;

    Image current = *this;
    for (int k = 0; k < levels; ++k)
        current = k == 0 && box ? boxHalved(current, extent) : halved(current, extent);
    const double sigmaLevel = std::sqrt(std::max(remaining(levels), 0.0));
    if (sigmaLevel < 0.05) return current;
    current = separablePass(current, extent, sigmaLevel, false);
    return separablePass(current, extent, sigmaLevel, true);
}

}  // namespace kestrune
