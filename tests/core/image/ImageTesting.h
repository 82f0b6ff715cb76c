#pragma once

// Helpers of the image engine's tests: one context per test program, pixel access in image space.

#include <cmath>
#include <cstdint>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune::testing {

inline ImageContext& imageContext() {
    static ImageContext context;
    return context;
}

/// The pixel of `b` at image-space column x and row y counted from the bottom.
inline const std::uint8_t* pixelAt(const Bitmap& b, int x, int y) {
    return b.pixel(x, b.height - 1 - y);
}

/// A linear value as an 8-bit code in `space`.
inline int code(double linear, ColourSpace space = ColourSpace::bt709) {
    const double v = encodeFromLinear(space, linear);
    return static_cast<int>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255));
}

/// A bitmap of one straight RGBA colour.
inline Bitmap filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Bitmap bitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = bitmap.pixel(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
    return bitmap;
}

}  // namespace kestrune::testing
