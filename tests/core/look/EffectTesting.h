#pragma once

// Helpers of the effect and camera-move tests: one image context per test program, pictures read back in
// linear light in image space (row 0 at the bottom), and measurements of where a bright region lies.

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune::testing {

inline ImageContext& effectContext() { return ImageContext::forThisThread(); }

using Colour = std::array<double, 4>;  // linear straight r, g, b and alpha

/// A rendered area read back in linear light (sRGB-encoded 8-bit codes decoded, for precision in darks).
struct Frame {
    Bitmap bitmap;
    ImageRect rect;

    Frame(const Image& image, const ImageRect& area)
        : bitmap(effectContext().renderBitmap(image, area, ColourSpace::sRGB)), rect(area) {}

    int width() const { return bitmap.width; }
    int height() const { return bitmap.height; }

    /// Column x and row y from the bottom of the area.
    Colour at(int x, int y) const {
        const std::uint8_t* p = bitmap.pixel(x, bitmap.height - 1 - y);
        return {decodeToLinear(ColourSpace::sRGB, p[0] / 255.0), decodeToLinear(ColourSpace::sRGB, p[1] / 255.0),
                decodeToLinear(ColourSpace::sRGB, p[2] / 255.0), p[3] / 255.0};
    }
    double channel(int x, int y, int c) const { return at(x, y)[c]; }

    /// The centroid of channel `c` above `threshold`, weighted by the values; (NaN, NaN) when none is.
    std::array<double, 2> centroid(int c, double threshold = 0.1) const {
        double sum = 0, sx = 0, sy = 0;
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) {
                const double v = channel(x, y, c);
                if (v <= threshold) continue;
                sum += v, sx += v * (x + 0.5), sy += v * (y + 0.5);
            }
        if (sum == 0) return {NAN, NAN};
        return {sx / sum, sy / sum};
    }

    /// Number of columns (or rows) that hold a value of channel c above `threshold`.
    int spanX(int c, double threshold = 0.5) const {
        int n = 0;
        for (int x = 0; x < width(); ++x)
            for (int y = 0; y < height(); ++y)
                if (channel(x, y, c) > threshold) {
                    ++n;
                    break;
                }
        return n;
    }
    int spanY(int c, double threshold = 0.5) const {
        int n = 0;
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                if (channel(x, y, c) > threshold) {
                    ++n;
                    break;
                }
        return n;
    }

    double mean(int c) const {
        double sum = 0;
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) sum += channel(x, y, c);
        return sum / (width() * height());
    }
};

inline bool near(const Colour& c, double r, double g, double b, double tolerance = 0.03) {
    return std::abs(c[0] - r) <= tolerance && std::abs(c[1] - g) <= tolerance && std::abs(c[2] - b) <= tolerance;
}

inline std::string describe(const Colour& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
           std::to_string(c[3]) + ")";
}

inline Image solid(double r, double g, double b, const ImageRect& rect) {
    return Image::colour(ImageColour::linear(r, g, b)).cropped(rect);
}

/// A white square of side `size` centred on (x, y) over black on `canvas`.
inline Image marker(const ImageRect& canvas, double x, double y, double size) {
    return solid(1, 1, 1, {x - size / 2, y - size / 2, size, size}).composited(solid(0, 0, 0, canvas));
}

}  // namespace kestrune::testing
