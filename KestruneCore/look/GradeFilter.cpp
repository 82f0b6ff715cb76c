#include "KestruneCore/look/GradeFilter.h"

#include <cmath>
#include <optional>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/GradeKernels.h"

namespace kestrune {

namespace {

// A knob's value when it is set to a number (the document cannot hold NaN or infinities; a recipe built
// in code that does counts as unset).
std::optional<double> knob(const std::optional<double>& value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

double usableScale(double scale) { return std::isfinite(scale) ? scale : 1; }

double hashed(double n) {
    const double v = std::sin(n * 12.9898 + 78.233) * 43758.5453;
    return v - std::floor(v);
}

ColourMatrix channelOnly(int channel) {
    ColourMatrix m;
    m.r = {channel == 0 ? 1.0 : 0.0, 0, 0, 0};
    m.g = {0, channel == 1 ? 1.0 : 0.0, 0, 0};
    m.b = {0, 0, channel == 2 ? 1.0 : 0.0, 0};
    m.a = {0, 0, 0, 1};
    return m;
}

}  // namespace

Image applyGrade(const edit::Grade& grade, const Image& image, double scale) {
    const ImageRect e = image.extent();
    const double s = usableScale(scale);
    Image I = image;

    // 1. Exposure.
    if (const auto ev = knob(grade.exposure); ev && *ev != 0) I = gradeKernels::exposureAdjusted(I, *ev);

    // 2. Contrast and saturation, on sRGB-encoded values (converted even when both are 1).
    const auto contrast = knob(grade.contrast);
    const auto saturation = knob(grade.saturation);
    if (contrast || saturation) {
        I = gradeKernels::colourControls(I.matchedFromWorkingSpace(ColourSpace::sRGB), saturation.value_or(1.0), 0,
                                         contrast.value_or(1.0))
                .matchedToWorkingSpace(ColourSpace::sRGB);
    }

    // 3. Temperature and tint: the neutral 6500 K taken to 6500 + 2500·temperature K and tint 60·tint.
    const double temperature = knob(grade.temperature).value_or(0);
    const double tint = knob(grade.tint).value_or(0);
    if (temperature != 0 || tint != 0)
        I = gradeKernels::temperatureAndTint(I, 6500, 0, 6500 + 2500 * temperature, 60 * tint);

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
    const double r1 = hashed(n);
    const double r2 = hashed(n + 7);
    const double zoom = std::max(1.0, 1.6 * usableScale(scale));
    const Image noise = gradeKernels::randomNoise({(2 * r1 - 1) * 900, (2 * r2 - 1) * 900}, zoom);
    // Grey from the noise's green, centred on the overlay's neutral 0.5, opaque.
    ColourMatrix m;
    const double k = 0.6 * amount;
    m.r = {0, k, 0, 0};
    m.g = {0, k, 0, 0};
    m.b = {0, k, 0, 0};
    m.a = {0, 0, 0, 0};
    const double base = 0.5 - 0.3 * amount;
    m.bias = {base, base, base, 1};
    return noise.colourMatrix(m).cropped(e).blended(BlendMode::overlay, image).cropped(e);
}

Image bloom(const Image& image, double amount, double scale) {
    if (image.isEmpty()) return image;
    return gradeKernels::bloomGlow(image, 18 * usableScale(scale), 1.2 * amount).cropped(image.extent());
}

Image chromaSplit(const Image& image, double offset) {
    if (image.isEmpty()) return image;
    const double d = std::isfinite(offset) ? offset : 0.0;
    const Image clamped = image.clampedToExtent();
    const Image red = clamped.colourMatrix(channelOnly(0)).translated(d, 0);
    const Image green = clamped.colourMatrix(channelOnly(1));
    const Image blue = clamped.colourMatrix(channelOnly(2)).translated(-d, 0);
    const Image sum = red.blended(BlendMode::addition, green).blended(BlendMode::addition, blue);
    return gradeKernels::colourClamped(sum, {0, 0, 0, 0}, {1, 1, 1, 1}).cropped(image.extent());
}

}  // namespace kestrune
