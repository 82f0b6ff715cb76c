#include "KestruneCore/look/GradeFilter.h"

#include <array>
#include <cmath>
#include <optional>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/GradeKernels.h"
#include "KestruneCore/look/TransitionFilters.h"

namespace kestrune {

namespace {

// A knob's value when it is set to a number (the document cannot hold NaN or infinities; a recipe built
// in code that does counts as unset).
std::optional<double> knob(const std::optional<double>& value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

double usableScale(double scale) { return std::isfinite(scale) ? scale : 1; }

}  // namespace

Image applyGrade(const edit::Grade& grade, const Image& image, double scale) {
    const ImageRect e = image.extent();
    const double s = usableScale(scale);
    Image I = image;

    // 1. Exposure, 2. contrast and saturation on sRGB-encoded values (converted even when both are 1),
    // 3. temperature and tint: the neutral 6500 K taken to 6500 + 2500·temperature K and tint 60·tint.
    // With contrast or saturation the three run as one kernel.
    const auto ev = knob(grade.exposure);
    const auto contrast = knob(grade.contrast);
    const auto saturation = knob(grade.saturation);
    const double temperature = knob(grade.temperature).value_or(0);
    const double tint = knob(grade.tint).value_or(0);
    const bool balanced = temperature != 0 || tint != 0;
    if (contrast || saturation) {
        const std::array<double, 9> balance =
            balanced ? gradeKernels::whiteBalanceMatrix(6500, 0, 6500 + 2500 * temperature, 60 * tint)
                     : std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1};
        I = gradeKernels::gradedColours(I, ev.value_or(0), saturation.value_or(1.0), contrast.value_or(1.0), balance);
    } else {
        if (ev && *ev != 0) I = gradeKernels::exposureAdjusted(I, *ev);
        if (balanced) I = gradeKernels::temperatureAndTint(I, 6500, 0, 6500 + 2500 * temperature, 60 * tint);
    }

    // 4. Duotone: grey, then the luma ramp from the first colour to the second.
    if (grade.duotone && grade.duotone->size() == 2) {
        const auto dark = ciColor((*grade.duotone)[0], 1);
        const auto light = ciColor((*grade.duotone)[1], 1);
        if (dark && light) I = gradeKernels::falseColour(gradeKernels::colourControls(I, 0, 0, 1), *dark, *light);
    }

    // 5. Tint colour: the picture multiplied by the colour and lifted a little, mixed in by the amount.
    if (const auto amount = knob(grade.tintAmount); amount && *amount > 0) {
        if (const auto colour = ciColor(grade.tintColor, 1)) {
            const Image tinted =
                gradeKernels::colourControls(Image::colour(*colour).cropped(e).blended(BlendMode::multiply, I), 1,
                                             0.08, 1);
            I = dissolve(I, tinted, *amount);
        }
    }

    // 6. Fade: blacks lifted towards a slightly blue grey, the picture flattened; alpha unchanged.
    if (const auto f = knob(grade.fade); f && *f > 0) {
        ColourMatrix m;
        m.r = {1 - *f, 0, 0, 0};
        m.g = {0, 1 - *f, 0, 0};
        m.b = {0, 0, 1 - *f, 0};
        m.bias = {0.9 * *f, 0.9 * *f, 0.95 * *f, 0};
        I = I.colourMatrix(m);
    }

    // 7. Blur of sigma blur·scale.
    if (const auto b = knob(grade.blur); b && *b > 0) I = I.clampedToExtent().gaussianBlurred(*b * s).cropped(e);

    // 8. Sharpen.
    if (const auto k = knob(grade.sharpen); k && *k > 0) I = gradeKernels::sharpenLuminance(I, 0.8 * *k, 1.5 * s);

    // 9. Bloom.
    if (const auto b = knob(grade.bloom); b && *b > 0) I = bloom(I, *b, s);

    // 10. Halation: the bright parts, blurred wide and tinted red-orange, added to the picture.
    if (const auto h = knob(grade.halation); h && *h > 0) {
        ColourMatrix m;
        m.r = {*h, 0, 0, 0};
        m.g = {0, 0.35 * *h, 0, 0};
        m.b = {0, 0, 0.15 * *h, 0};
        const Image glow = gradeKernels::colourControls(I, 1, -0.35, 2.2)
                               .clampedToExtent()
                               .gaussianBlurred(14 * s)
                               .cropped(e)
                               .colourMatrix(m);
        I = glow.blended(BlendMode::addition, I).cropped(e);
    }

    // 11. Chroma.
    if (const auto c = knob(grade.chroma); c && *c > 0) I = chromaSplit(I, 8 * *c * s);

    return I.cropped(e);
}

Image vignette(const Image& image, double amount) {
    const ImageRect e = image.extent();
    if (image.isEmpty() || e.isInfinite()) return image;
    return gradeKernels::vignetteEffect(image, {e.midX(), e.midY()}, 0.42 * std::hypot(e.width, e.height), 1.1 * amount,
                                        0.6)
        .cropped(e);
}

Image addGrain(const Image& image, double amount, double t, double scale) {
    if (image.isEmpty() || !std::isfinite(amount)) return image;
    const ImageRect e = image.extent();
    // Frame number: 30 a second of output time, halves away from zero.
    const double n = std::round(30 * (std::isfinite(t) ? t : 0.0));
    const double r1 = TransitionFilters::lookHash(n);
    const double r2 = TransitionFilters::lookHash(n + 7);
    const double zoom = std::max(1.0, 1.6 * usableScale(scale));
    // Grey from the noise's green, centred on the overlay's neutral 0.5, opaque, overlaid on the picture.
    return gradeKernels::grainOverlay(image, {(2 * r1 - 1) * 900, (2 * r2 - 1) * 900}, zoom, 0.5 - 0.3 * amount,
                                      0.6 * amount)
        .cropped(e);
}

Image bloom(const Image& image, double amount, double scale) {
    if (image.isEmpty()) return image;
    return gradeKernels::bloomGlow(image, 18 * usableScale(scale), 1.2 * amount).cropped(image.extent());
}

Image chromaSplit(const Image& image, double offset) {
    // One pass that reads the picture three times: red from the left, green in place, blue from the right,
    // and the three alphas summed (each channel image kept its picture's alpha), clamped to 0…1. The picture
    // is drawn once into a texture first instead of being worked out again for every channel.
    static const ImageKernel kernel("kv_lookChromaSplit", ImageKernel::Kind::sampler, 1, {{"kvcsOffset", "float"}},
                                    R"(vec4 l = src0(p - vec2(kvcsOffset, 0.0));
vec4 c = src0(p);
vec4 r = src0(p + vec2(kvcsOffset, 0.0));
return clamp(vec4(l.r, c.g, r.b, l.a + c.a + r.a), 0.0, 1.0);)");
    if (image.isEmpty()) return image;
    const double d = std::isfinite(offset) ? offset : 0.0;
    const ImageRect e = image.extent();
    ImageKernel::Options options;
    const double reach = std::abs(d) + 1;
    options.regionOfInterest = [reach](int, const ImageRect& r) { return r.insetBy(-reach, 0); };
    return kernel.apply(e, {image.clampedToExtent()}, {{float(d)}}, options).cropped(e);
}

}  // namespace kestrune
