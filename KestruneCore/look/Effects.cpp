#include "KestruneCore/look/Effects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>

#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/EffectFilters.h"
#include "KestruneCore/look/GradeFilter.h"
#include "KestruneCore/look/GradeKernels.h"
#include "KestruneCore/look/Grounds.h"
#include "KestruneCore/look/ShapeMasks.h"
#include "KestruneCore/look/TransitionFilters.h"

namespace kestrune {

namespace {

using std::numbers::pi;



// The most ribs a ribbed glass draws: more than enough for any canvas (at the largest picture side a rib is
// then four pixels wide), and a count of a few billion in a document cannot make the pass misbehave.
constexpr std::int64_t maxRibs = 4096;

// What every effect of one call shares.
struct Frame {
    Image I;         // the picture so far
    ImageRect E;     // the canvas: the input's extent
    double W = 0, H = 0;
    double t = 0;
    double s = 1;
    double formatWidth = 1080;
    ShapeMasks* masks = nullptr;
};

Image solid(const ImageColour& colour, const ImageRect& rect) { return Image::colour(colour).cropped(rect); }

ImageTransform aboutCentre(const ImageRect& e, double sx, double sy) {
    return ImageTransform::translation(-e.midX(), -e.midY())
        .then(ImageTransform::scale(sx, sy))
        .then(ImageTransform::translation(e.midX(), e.midY()));
}

Image shapeMask(const Frame& f, std::string_view shape, const ImageRect& rect, double radius) {
    if (f.masks) return f.masks->shapeMask(shape, rect, f.E, radius);
    if (auto drawn = ShapeMasks::draw(shape, rect, f.E, radius)) return *drawn;
    return roundedRect(rect, radius);
}

// A quick rise over the first 15 % of the window and a linear fall to 0; "decay" is full at once and fades.
double flashRamp(const std::optional<std::string>& style, double p) {
    if (style == "decay") return 1 - p;
    return p < 0.15 ? p / 0.15 : 1 - (p - 0.15) / 0.85;
}

Image flash(const Frame& f, const EditDocument::Effect& e, double a, double p) {
    ImageColour colour = ciColor(e.color, 1).value_or(ImageColour::white());
    // The colour's own alpha is replaced; an amount above 1 cannot make it more than opaque.
    colour.a = std::clamp(a * flashRamp(e.style, p), 0.0, 1.0);
    return solid(colour, f.E).composited(f.I).cropped(f.E);
}

Image shake(const Frame& f, double amount) {
    const auto [r1, r2] = Effects::shakeNumbers(f.t);
    const double z = 1 + 2.2 * amount * f.s / f.W;
    const ImageTransform T = aboutCentre(f.E, z, z).then(
        ImageTransform::translation(r1 * amount * f.s, r2 * amount * f.s));
    return f.I.clampedToExtent().transformed(T).cropped(f.E);
}

Image blurPulse(const Frame& f, double amount, double env) {
    // A blur wider than the canvas's diagonal looks the same as one of the diagonal; the bound keeps a huge
    // amount from growing the blur's pyramid without end.
    const double sigma = std::min(amount * f.s * env, std::hypot(f.W, f.H));
    if (!(sigma > 0)) return f.I;
    return f.I.clampedToExtent().gaussianBlurred(sigma).cropped(f.E);
}

Image letterbox(const Frame& f, double amount) {
    const double b = std::min(amount * f.H, f.H);
    if (!(b > 0)) return f.I;
    const Image bottom = solid(ImageColour::black(), {f.E.minX(), f.E.minY(), f.W, b});
    const Image top = solid(ImageColour::black(), {f.E.minX(), f.E.maxY() - b, f.W, b});
    return top.composited(bottom.composited(f.I)).cropped(f.E);
}

Image vhs(const Frame& f, double a) {
    const Image lines = effectFilters::scanlines(2 * f.s, ImageColour::linear(0, 0, 0, std::clamp(0.18 * a, 0.0, 1.0)))
                            .cropped(f.E);
    const double wobble = 3 * f.s * std::sin(9 * f.t);
    const Image picture =
        effectFilters::rgbSplit(f.I, 3 * f.s * a).translated(wobble * a, 0).clampedToExtent().cropped(f.E);
    return lines.composited(picture);
}

Image ribbed(const Frame& f, const EditDocument::Effect& e, double a) {
    std::int64_t n = e.count ? *e.count : static_cast<std::int64_t>(std::trunc(14 / std::max(a, 0.3)));
    n = std::clamp<std::int64_t>(n, 2, maxRibs);
    return effectFilters::ribbedGlass(f.I, f.E, static_cast<int>(n), 1 + 0.08 * a, 10 * f.s * a, 0.8 * f.t, 0.16 * a,
                                      0.18 * a);
}

Image kaleido(const Frame& f, double a, double env) {
    const double k = a * env;
    const ImageRect e = f.I.extent();
    Image K = TransitionFilters::kaleidoscope(f.I.clampedToExtent(), {e.midX(), e.midY()}, 6, 0.9 * f.t).cropped(e);
    K = effectFilters::rgbSplit(K, 10 * k * f.s);
    return dissolve(f.I, K, std::min(k, 1.0));
}

Image iridescent(const Frame& f, double a) {
    const Image G = effectFilters::iridescentFill(f.E, f.t);
    return dissolve(f.I, G.blended(BlendMode::softLight, f.I).cropped(f.E), a);
}

Image tint(const Frame& f, const EditDocument::Effect& e, double a) {
    const auto colour = ciColor(e.color ? std::optional<std::string_view>(*e.color) : "#ff2a2a", 1);
    if (!colour) return f.I;
    const Image multiplied = solid(*colour, f.E).blended(BlendMode::multiply, f.I).cropped(f.E);
    return dissolve(f.I, multiplied, a);
}

Image glass(const Frame& f, const EditDocument::Effect& e) {
    const double s = f.s;
    // 1. The panel in document pixels (top-left origin), then on the canvas (y up).
    const EditDocument::Rect box = e.box ? *e.box : EditDocument::Rect{60, 1180, f.formatWidth - 120, 420};
    if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.w) || !std::isfinite(box.h)) return f.I;
    const ImageRect panel{f.E.minX() + s * box.x, f.E.minY() + f.H - s * (box.y + box.h), s * box.w, s * box.h};
    // 2. The panel's mask.
    const double radius = e.radius && std::isfinite(*e.radius) ? *e.radius : 36;
    const double r = s * radius;
    const Image M1 = shapeMask(f, r > 0 ? "rounded" : "rect", panel, r);
    // 3. Tint.
    const ImageColour tintColour = ciColor(e.color, 1).value_or(ImageColour::linear(1, 1, 1, 0.22));
    // 4. Frost under the tint, cut to the panel, over the picture.
    const Image frost = f.I.clampedToExtent().gaussianBlurred(28 * s).cropped(f.E);
    const Image P = blendWithMask(solid(tintColour, f.E).composited(frost), M1).composited(f.I);
    // 5. The rim: a white ring 1.5·s wide around the panel, always rounded.
    const double grow = 1.5 * s;
    const Image M2 = shapeMask(f, "rounded", panel.insetBy(-grow, -grow), r + grow);
    const Image rim = blendWithMask(solid(ImageColour::linear(1, 1, 1, 0.55), f.E), M2);
    const Image ringed = blendWithMask(P, M1).composited(rim.composited(P));
    // 6. Sheen from the panel's top-left corner towards its middle.
    const Image sheen = Image::linearGradient({panel.minX(), panel.maxY()},
                                              {panel.minX() + 0.6 * panel.width, panel.maxY() - 0.6 * panel.height},
                                              ImageColour::linear(1, 1, 1, 0.18), ImageColour::linear(1, 1, 1, 0))
                            .cropped(f.E);
    return blendWithMask(sheen, M1).composited(ringed).cropped(f.E);
}

Image applyKind(const Frame& f, const EditDocument::Effect& e, const Effects::Timing& timing) {
    const std::string& kind = e.kind;
    const double p = timing.progress, env = timing.envelope;
    const double a = e.amount.value_or(1.0);
    const ImageRect& E = f.E;
    const Image& I = f.I;

    if (kind == "flash") return flash(f, e, a, p);
    if (kind == "leak") return lightLeak(I, ciColor(e.color, 1), a * env, p);
    if (kind == "shake") return shake(f, e.amount.value_or(12.0));
    if (kind == "blur") return blurPulse(f, e.amount.value_or(16.0), env);
    if (kind == "glow") return bloom(I, a, f.s);
    if (kind == "rgb") return effectFilters::rgbSplit(I, 14 * a * f.s * std::max(env, 0.3));
    if (kind == "zoomBlur") {
        // Points half the canvas's diagonal from the centre streak by the amount in pixels.
        return TransitionFilters::zoomBlurred(I.clampedToExtent(), {E.midX(), E.midY()}, 24 * a * f.s * env,
                                              std::hypot(f.W, f.H) / 2)
            .cropped(E);
    }
    if (kind == "strobe") {
        // Slots of 1/12 s counted from output time 0; the even ones are bright.
        const double slot = std::trunc(12 * f.t);
        return std::fmod(slot, 2.0) == 0 ? gradeKernels::exposureAdjusted(I, 0.9 * a) : I;
    }
    if (kind == "bw") return dissolve(I, gradeKernels::colourControls(I, 0, 0, 1.1), a);
    if (kind == "tint") return tint(f, e, a);
    if (kind == "grain") return addGrain(I, a, f.t, f.s);
    if (kind == "vhs") return vhs(f, a);
    if (kind == "letterbox" || kind == "bars") return letterbox(f, e.amount.value_or(0.1));
    if (kind == "frame") {
        const std::optional<std::string_view> colour =
            e.color ? std::optional<std::string_view>(*e.color) : std::nullopt;
        return frameStyle(I, e.style ? std::string_view(*e.style) : "rounded", e.amount, colour, f.s);
    }
    if (kind == "prism") return TransitionFilters::prism(I, a * std::max(env, 0.35), f.t, f.s);
    if (kind == "ribbed") return ribbed(f, e, a);
    if (kind == "halftone") return effectFilters::halftone(I, a, f.s);
    if (kind == "kaleido") return kaleido(f, a, env);
    if (kind == "iridescent") return iridescent(f, a);
    if (kind == "glass") return glass(f, e);
    return I;
}

bool usableCanvas(const ImageRect& e) {
    return !e.isEmpty() && !e.isInfinite() && std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.width) && std::isfinite(e.height);
}

}  // namespace

namespace Effects {

std::optional<Timing> timing(const EditDocument::Effect& effect, double t) {
    if (!(effect.from <= t && t < effect.to)) return std::nullopt;  // also NaN times
    const double p = (t - effect.from) / std::max(effect.to - effect.from, 0.001);
    return Timing{p, std::sin(pi * std::min(p, 1.0))};
}

std::pair<double, double> shakeNumbers(double t) {
    const double n = 30 * (std::isfinite(t) ? t : 0.0);
    const double r1 = 2 * TransitionFilters::lookHash(n) - 1;
    const double r2 = 2 * TransitionFilters::lookHash(n + 31) - 1;
    return {r1, r2};
}

Image apply(const EditDocument::Effect& effect, const Image& image, double t, double scale, double formatWidth,
            ShapeMasks* masks) {
    const auto when = timing(effect, t);
    const ImageRect E = image.extent();
    if (!when || !usableCanvas(E)) return image;
    if (effect.amount && !std::isfinite(*effect.amount)) return image;
    Frame f;
    f.I = image;
    f.E = E;
    f.W = E.width;
    f.H = E.height;
    f.t = t;
    f.s = std::isfinite(scale) && scale > 0 ? scale : 1;
    f.formatWidth = std::isfinite(formatWidth) && formatWidth > 0 ? formatWidth : 1080;
    f.masks = masks;
    return applyKind(f, effect, *when);
}

}  // namespace Effects

Image applyEffects(const EditDocument& doc, const Image& image, double t, double scale, bool under,
                   ShapeMasks* masks) {
    if (doc.effects.empty()) return image;
    Image I = image;
    for (const EditDocument::Effect& effect : doc.effects) {
        if (effect.under.value_or(false) != under) continue;
        I = Effects::apply(effect, I, t, scale, static_cast<double>(doc.format.width), masks);
    }
    return I;
}

}  // namespace kestrune
