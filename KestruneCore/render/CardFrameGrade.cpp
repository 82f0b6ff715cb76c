#include "KestruneCore/render/CardFrameGrade.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "KestruneCore/look/CpuGrade.h"
#include "KestruneCore/look/GradeKernels.h"
#include "KestruneCore/look/TransitionFilters.h"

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

inline std::uint32_t noiseHash(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// The green of the grain's noise lattice at the point whose coordinates, times their seeds, are x and y.
inline float noiseGreen(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t h = noiseHash(x ^ y);
    return static_cast<float>(noiseHash(h ^ 0x9e3779b9u) >> 8) * (1.0f / 16777216.0f);
}

// `py`: the row's image-space centre (y up).
KESTRUNE_CARD_LOOP void vignetteRow(float intensity, float centreX, float centreY, float r0, float r1,
                                    float* __restrict r, float* __restrict g, float* __restrict b, int width,
                                    float py) {
    const float dy = py - centreY;
    const float dy2 = dy * dy;
    const float span = 1.0f / (r1 - r0);
    for (int x = 0; x < width; ++x) {
        const float dx = static_cast<float>(x) + 0.5f - centreX;
        const float d = std::sqrt(dx * dx + dy2);
        const float s = std::min(std::max((d - r0) * span, 0.0f), 1.0f);
        const float f = std::max(1.0f - intensity * (s * s * (3.0f - 2.0f * s)), 0.0f);
        r[x] *= f, g[x] *= f, b[x] *= f;
    }
}

KESTRUNE_CARD_LOOP void latticeRow(std::uint32_t y0, std::uint32_t y1, int firstColumn, int columns,
                                   float* __restrict low, float* __restrict high) {
    for (int k = 0; k < columns; ++k) {
        const std::uint32_t x = static_cast<std::uint32_t>(firstColumn + k) * 0x8da6b343u;
        low[k] = noiseGreen(x, y0);
        high[k] = noiseGreen(x, y1);
    }
}

KESTRUNE_CARD_LOOP void grainRow(const Finish& w, float* __restrict r, float* __restrict g, float* __restrict b,
                                 int width, float py) {
    const auto cell = [](float q) {
        int i = static_cast<int>(q);
        return i - (q < static_cast<float>(i) ? 1 : 0);
    };
    const float qy = py * w.inverseZoom - w.offsetY - 0.5f;
    const int iy = cell(qy);
    const float wy = qy - static_cast<float>(iy);
    const std::uint32_t y0 = static_cast<std::uint32_t>(iy) * 0xd8163841u;
    const std::uint32_t y1 = y0 + 0xd8163841u;
    const auto column = [&w](int x) { return (static_cast<float>(x) + 0.5f) * w.inverseZoom - w.offsetX - 0.5f; };
    const int first = cell(column(0));
    const int columns = cell(column(width - 1)) - first + 2;
    thread_local std::vector<float> lattice;
    lattice.resize(2 * static_cast<std::size_t>(columns));
    float* __restrict low = lattice.data();
    float* __restrict high = low + columns;
    latticeRow(y0, y1, first, columns, low, high);
    for (int x = 0; x < width; ++x) {
        const float qx = column(x);
        const int ix = cell(qx);
        const float wx = qx - static_cast<float>(ix);
        const int k = ix - first;
        const float below = low[k] * (1 - wx) + low[k + 1] * wx;
        const float above = high[k] * (1 - wx) + high[k + 1] * wx;
        const float grey = w.gain * (below * (1 - wy) + above * wy) + w.base;
        // Overlay with the grey as the source.
        const auto overlay = [grey](float c) {
            return c > 0.5f ? 1.0f - 2.0f * (1.0f - c) * (1.0f - grey) : 2.0f * c * grey;
        };
        r[x] = overlay(r[x]), g[x] = overlay(g[x]), b[x] = overlay(b[x]);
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

Finish Finish::of(double vignette, double grain, double t, double scale) {
    Finish f;
    f.vignette = std::isfinite(vignette) && vignette > 0;
    f.intensity = f.vignette ? static_cast<float>(1.1 * vignette) : 0.0f;
    f.grain = std::isfinite(grain) && grain > 0;
    if (f.grain) {
        const double n = std::round(30 * (std::isfinite(t) ? t : 0.0));
        f.offsetX = static_cast<float>((2 * TransitionFilters::lookHash(n) - 1) * 900);
        f.offsetY = static_cast<float>((2 * TransitionFilters::lookHash(n + 7) - 1) * 900);
        const auto zoom = static_cast<float>(std::max(1.0, 1.6 * (std::isfinite(scale) ? scale : 1.0)));
        f.inverseZoom = 1.0f / zoom;
        f.base = static_cast<float>(0.5 - 0.3 * grain);
        f.gain = static_cast<float>(0.6 * grain);
    }
    return f;
}

void Finish::apply(float* r, float* g, float* b, int width, int height, int row) const {
    if (width <= 0) return;
    const float py = static_cast<float>(height - row) - 0.5f;
    if (vignette) {
        const double radius = 0.42 * std::hypot(width, height);
        const auto r0 = static_cast<float>(radius * 0.4);
        const auto r1 = static_cast<float>(std::max(radius * 1.6, radius * 0.4 + 1e-3));
        vignetteRow(intensity, static_cast<float>(width / 2.0), static_cast<float>(height / 2.0), r0, r1, r, g, b,
                    width, py);
    }
    if (grain) grainRow(*this, r, g, b, width, py);
}

}  // namespace kestrune::CardFrame
