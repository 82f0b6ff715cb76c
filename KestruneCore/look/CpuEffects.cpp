/*
 * Turns a document's timed effects into work on single rows of linear-light floats. at() runs once
 * per frame: it sorts the active effects into the steps before the glow, the glow itself and the
 * steps after it, or refuses the whole frame. Each row then goes through before(), which changes
 * it in place. With a glow, the picture those rows form has to be blurred before after() can lay
 * the blur on and run the remaining steps. Steps read nothing outside their own row, so only the
 * blur ties rows together.
 */
#include "KestruneCore/look/CpuEffects.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/look/ColourHelpers.h"
#include "KestruneCore/look/CpuBlur.h"
#include "KestruneCore/look/EffectRows.h"
#include "KestruneCore/look/Effects.h"
#include "KestruneCore/media/VectorWidth.h"

namespace kestrune {

namespace {

#define KESTRUNE_EFFECT_LOOP __attribute__((target_clones(KESTRUNE_WIDE_CLONE "avx2", "default")))

using Step = CpuEffects::Step;

// The leak's glow (a radial gradient from its colour to black) screened over the row; `py` the row's
// image-space centre.
KESTRUNE_EFFECT_LOOP void leakRow(const Step& s, float* __restrict r, float* __restrict g, float* __restrict b,
                                  int width, float py) {
    const float dy = py - s.centreY;
    const float dy2 = dy * dy;
    const float span = s.r1 - s.r0;
    // Radii that nearly coincide would make the division blow up; the gradient then becomes a hard
    // edge at r1, full glow inside and none from r1 on.
    const bool spread = std::fabs(span) > 1e-6f;
    const float inverse = spread ? 1.0f / span : 0.0f;
    if (effectRows::available())
        return effectRows::leak(s.centreX, dy2, s.r0, s.r1, inverse, spread, s.colour, r, g, b, width);
    const float c0 = s.colour[0], c1 = s.colour[1], c2 = s.colour[2];
    for (int x = 0; x < width; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - s.centreX;
        const float d = std::sqrt(dx * dx + dy2);
        const float t = spread ? std::min(std::max((d - s.r0) * inverse, 0.0f), 1.0f) : (d >= s.r1 ? 1.0f : 0.0f);
        const float k = 1.0f - t;
        const float gr = c0 * k, gg = c1 * k, gb = c2 * k;
        // Screening adds the glow less its product with the pixel: 0.5 under a glow of 0.2 gives
        // 0.5 + 0.2 - 0.1 = 0.6.
        r[x] = r[x] + gr - r[x] * gr;
        g[x] = g[x] + gg - g[x] * gg;
        b[x] = b[x] + gb - b[x] * gb;
    }
}

// Red read `shift` pixels to the left, blue as far to the right, both between the two pixels around the
// read and held to the row's ends; every channel then held to 0 … 1.
void splitRow(const Step& s, float* r, float* g, float* b, int width) {
    thread_local std::vector<float> copy;
    copy.assign(r, r + width);
    copy.insert(copy.end(), b, b + width);
    // The reads come from a copy because r and b are overwritten while neighbouring pixels still
    // need their old values. The pointers are taken only after the insert, which may move the
    // buffer.
    const float* red = copy.data();
    const float* blue = copy.data() + width;
    // The bound keeps the later conversion to integers in range; a shift that is not finite counts
    // as none.
    const double d = std::isfinite(s.shift) ? std::clamp(static_cast<double>(s.shift), -1e6, 1e6) : 0.0;
    // A shift of 2.25 gives left = -3 with wl = 0.75 and right = 2 with wr = 0.25, so red is read
    // at x - 2.25 and blue at x + 2.25.
    const double left = std::floor(-d), right = std::floor(d);
    const float wl = static_cast<float>(-d - left), wr = static_cast<float>(d - right);
    const long long l = static_cast<long long>(left), rr = static_cast<long long>(right);
    const auto at = [width](const float* row, long long x) {
        return row[std::clamp<long long>(x, 0, width - 1)];
    };
    const auto unit = [](float v) { return std::min(std::max(v, 0.0f), 1.0f); };
    const auto pixel = [&](int x) {
        const float a0 = at(red, x + l), a1 = at(red, x + l + 1);
        const float b0 = at(blue, x + rr), b1 = at(blue, x + rr + 1);
        r[x] = unit(a0 + (a1 - a0) * wl);
        g[x] = unit(g[x]);
        b[x] = unit(b0 + (b1 - b0) * wr);
    };
    // Pixels whose reads all lie in the row [from, to) go 16 at a time where the processor can.
    int from = width, to = width;
    if (effectRows::available()) {
        const long long w = width;
        // Both reads of both channels must stay inside the row. With width 100, l = -3 and rr = 2
        // this gives 3 … 97: pixel 96 reads blue at 98 and 99. If the shift leaves no such pixels,
        // to equals from and pixel() does the whole row.
        from = static_cast<int>(std::clamp<long long>(std::max(-l, -rr), 0, w));
        to = static_cast<int>(std::clamp<long long>(std::min(w - 1 - l, w - 1 - rr), from, w));
    }
    for (int x = 0; x < from; ++x) pixel(x);
    if (to > from) effectRows::split(red, blue, l, rr, wl, wr, r, g, b, from, to);
    for (int x = to; x < width; ++x) pixel(x);
}

// The glow laid on: s0 + glow · intensity · max(1 − s0, 0).
KESTRUNE_EFFECT_LOOP void glowRow(float* __restrict c, const float* __restrict blurred, float intensity, int width) {
    // The factor max(1 - c, 0) fades the glow out towards white and keeps values above 1 from
    // being darkened: 0.5 with blur 0.4 and intensity 1.2 becomes 0.5 + 0.48 · 0.5 = 0.74.
    for (int x = 0; x < width; ++x) c[x] = c[x] + blurred[x] * intensity * std::max(1.0f - c[x], 0.0f);
}

Step leakStep(const EditDocument::Effect& e, double strength, double progress, double width, double height) {
    const std::optional<ImageColour> colour = ciColor(e.color, 1);
    double r = 1, g = 0.55, b = 0.25;
    if (colour) {
        // The strength multiplies encoded values, so a parsed colour is encoded first; the
        // fallback above is used as encoded already.
        r = encodeFromLinear(ColourSpace::sRGB, colour->r);
        g = encodeFromLinear(ColourSpace::sRGB, colour->g);
        b = encodeFromLinear(ColourSpace::sRGB, colour->b);
    }
    const double k = std::isfinite(strength) ? strength : 0;
    const double p = std::isfinite(progress) ? progress : 0;
    const ImageColour inner = ImageColour::encoded(k * r, k * g, k * b, 1);
    Step s;
    s.kind = Step::Kind::leak;
    // Over its progress the centre crosses from 0.1 widths left of the picture to 0.1 widths past
    // its right edge, and sinks from 0.75 to 0.45 of the height (y up).
    s.centreX = static_cast<float>((1.2 * p - 0.1) * width);
    s.centreY = static_cast<float>((0.75 - 0.3 * p) * height);
    s.r0 = static_cast<float>(0.1 * width);
    s.r1 = static_cast<float>(0.95 * width);
    s.colour[0] = static_cast<float>(inner.r), s.colour[1] = static_cast<float>(inner.g),
    s.colour[2] = static_cast<float>(inner.b);
    return s;
}

}  // namespace

std::optional<CpuEffects> CpuEffects::at(const EditDocument& doc, double t, double scale) {
    CpuEffects out;
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    const double W = static_cast<double>(doc.format.width) * s, H = static_cast<double>(doc.format.height) * s;
    for (const EditDocument::Effect& e : doc.effects) {
        // Inactive effects are skipped before any other test, so an unsupported one refuses only
        // the frames in which it is active.
        const auto when = Effects::timing(e, t);
        if (!when) continue;
        if (e.under.value_or(false)) return std::nullopt;
        if (e.amount && !std::isfinite(*e.amount)) continue;  // the engine leaves the picture as it is
        const double a = e.amount.value_or(1.0);
        // Chosen anew for each effect, so document order is kept: leak, glow, rgb puts the leak in
        // before_ and the split in after_.
        std::vector<Step>& steps = out.glow_ ? out.after_ : out.before_;
        if (e.kind == "leak") {
            steps.push_back(leakStep(e, a * when->envelope, when->progress, W, H));
        } else if (e.kind == "rgb") {
            Step split;
            split.kind = Step::Kind::split;
            // The envelope is held to at least 0.3, so the split does not fade out fully: amount
            // 1, scale 0.5 and envelope 0.1 give 14 · 0.5 · 0.3 = 2.1 pixels.
            split.shift = static_cast<float>(14 * a * s * std::max(when->envelope, 0.3));
            steps.push_back(split);
        } else if (e.kind == "glow" && !out.glow_) {
            const double sigma = std::max(18 * s, 0.0);
            // Built only to learn whether this sigma can be blurred, then dropped; the caller gets
            // the sigma from glowSigma().
            if (!CpuBlur::of(sigma, 16, 16)) return std::nullopt;
            out.glow_ = Glow{sigma, static_cast<float>(1.2 * a)};
        } else {
            return std::nullopt;
        }
    }
    return out;
}

void CpuEffects::run(const std::vector<Step>& steps, float* r, float* g, float* b, int width, int height, int row) {
    // Rows count from the top but the leak's centre has y up: at height 1080, row 0 lies at 1079.5
    // and the last row at 0.5.
    const float py = static_cast<float>(height - row) - 0.5f;
    for (const Step& s : steps) {
        if (s.kind == Step::Kind::leak)
            leakRow(s, r, g, b, width, py);
        else
            splitRow(s, r, g, b, width);
    }
}

void CpuEffects::before(float* r, float* g, float* b, int width, int height, int row) const {
    run(before_, r, g, b, width, height, row);
}

void CpuEffects::after(float* r, float* g, float* b, const float* blurred, int width, int height, int row) const {
    // Without a glow `blurred` is not read, and after_ is empty too, since at() fills it only once
    // a glow is set.
    if (glow_) {
        glowRow(r, blurred, glow_->intensity, width);
        glowRow(g, blurred + width, glow_->intensity, width);
        glowRow(b, blurred + 2 * width, glow_->intensity, width);
    }
    run(after_, r, g, b, width, height, row);
}

}  // namespace kestrune
