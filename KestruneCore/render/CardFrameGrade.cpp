#include "KestruneCore/render/CardFrameGrade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/look/GradeKernels.h"

namespace kestrune::CardFrame {

namespace {

#define KESTRUNE_CARD_LOOP __attribute__((target_clones("avx512f", "avx2", "default")))

// The engine's sRGB curves as the grade's pass evaluates them (its polynomials), for values at or above 0.
__attribute__((always_inline)) inline float encodeSRGBUnit(float l) {
    const float u = std::sqrt(std::sqrt(l));
    const float hi =
        ((((0.08213670328f * u + -0.3388042482f) * u + 1.126819145f) * u + 0.1941449468f) * u + -0.06429654717f);
    return l <= 0.0031308f ? l * 12.92f : hi;
}

// Above 1 divided into range by a power of 16 and the curve's scale for it put back.
__attribute__((always_inline)) inline float encodeSRGB(float l) {
    const float a = std::min(l, 4096.0f);
    const float down = a > 256 ? 0.000244140625f : a > 16 ? 0.00390625f : a > 1 ? 0.0625f : 1.0f;
    const float up = a > 256 ? 32.0f : a > 16 ? 10.07936839915899f : a > 1 ? 3.174802103936399f : 1.0f;
    return (encodeSRGBUnit(a * down) + 0.055f) * up - 0.055f;
}

__attribute__((always_inline)) inline float decodeSRGBPositive(float c) {
    const bool over1 = c > 1.0f, over4 = c > 4.165f, over16 = c > 16.825f;
    const float down = over16 ? 0.015625f : over4 ? 0.0625f : 0.25f;
    const float up = over16 ? 21618.81761010309f : over4 ? 776.0468820533237f : over1 ? 27.85761802547597f : 1.0f;
    const float u = over1 ? std::min(c + 0.055f, 67.52f) * down - 0.055f : c;
    const float hi =
        ((((-0.08986435749f * u + 0.4773593406f) * u + 0.5875111396f) * u + 0.02381919682f) * u + 0.00117468042f);
    return (u <= 0.04045f ? u * (1.0f / 12.92f) : hi) * up;
}

// Unpremultiplied, exposed, encoded, saturated and contrasted, decoded, premultiplied again.
KESTRUNE_CARD_LOOP void encodedGrade(float k, float sat, float contrast, float* __restrict r, float* __restrict g,
                                     float* __restrict b, const float* __restrict a, int count) {
    for (int x = 0; x < count; ++x) {
        const float alpha = a[x];
        const float inverse = alpha > 0.0f ? 1.0f / alpha : 0.0f;
        const float er = encodeSRGB(r[x] * inverse * k), eg = encodeSRGB(g[x] * inverse * k),
                    eb = encodeSRGB(b[x] * inverse * k);
        const float luma = 0.2126f * er + 0.7152f * eg + 0.0722f * eb;
        const auto graded = [&](float e) {
            const float c = std::max((luma * (1 - sat) + e * sat - 0.5f) * contrast + 0.5f, 0.0f);
            return decodeSRGBPositive(c) * alpha;
        };
        r[x] = graded(er), g[x] = graded(eg), b[x] = graded(eb);
    }
}

KESTRUNE_CARD_LOOP void scaledBalance(float k, const float* m, float* __restrict r, float* __restrict g,
                                      float* __restrict b, int count) {
    for (int x = 0; x < count; ++x) {
        const float cr = r[x] * k, cg = g[x] * k, cb = b[x] * k;
        r[x] = m[0] * cr + m[1] * cg + m[2] * cb;
        g[x] = m[3] * cr + m[4] * cg + m[5] * cb;
        b[x] = m[6] * cr + m[7] * cg + m[8] * cb;
    }
}

}  // namespace

std::optional<PictureGrade> PictureGrade::of(const edit::Grade& grade) {
    if (!CpuGrade::covers(grade)) return std::nullopt;
    const auto knob = [](const std::optional<double>& v) -> std::optional<double> {
        if (v && std::isfinite(*v)) return v;
        return std::nullopt;
    };
    PictureGrade g;
    const auto ev = knob(grade.exposure), contrast = knob(grade.contrast), saturation = knob(grade.saturation);
    const double temperature = knob(grade.temperature).value_or(0), tint = knob(grade.tint).value_or(0);
    g.balanced = temperature != 0 || tint != 0;
    if (g.balanced) {
        const auto m = gradeKernels::whiteBalanceMatrix(6500, 0, 6500 + 2500 * temperature, 60 * tint);
        for (std::size_t i = 0; i < 9; ++i) g.balance[i] = static_cast<float>(m[i]);
    }
    g.exposure = static_cast<float>(std::exp2(ev.value_or(0)));
    if (contrast || saturation) {
        g.colour = Colour::encoded;
        g.saturation = static_cast<float>(saturation.value_or(1));
        g.contrast = static_cast<float>(contrast.value_or(1));
    } else if ((ev && *ev != 0) || g.balanced) {
        g.colour = Colour::linear;
    }
    if (g.colour != Colour::encoded && !(ev && *ev != 0)) g.exposure = 1;
    return g;
}

void PictureGrade::apply(float* r, float* g, float* b, const float* a, int count) const {
    if (count <= 0 || colour == Colour::none) return;
    if (colour == Colour::encoded) {
        encodedGrade(exposure, saturation, contrast, r, g, b, a, count);
        if (balanced) scaledBalance(1, balance, r, g, b, count);
        return;
    }
    scaledBalance(exposure, balance, r, g, b, count);
}

}  // namespace kestrune::CardFrame
