#pragma once

// Helpers of the tests of b-roll cards, layer frames and device frames: pictures rendered on a small canvas
// through the one test context, read back as linear straight colours in image space (y up).

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune::testing {

using Pixel = std::array<double, 4>;  // linear r, g, b and alpha, straight

inline Bitmap rendered(const Image& image, const ImageRect& area) {
    return imageContext().renderBitmap(image, area, ColourSpace::sRGB);
}

/// The pixel at column x, row y from the bottom.
inline Pixel at(const Bitmap& b, int x, int y) {
    const auto* p = pixelAt(b, x, y);
    const auto linear = [](std::uint8_t v) { return decodeToLinear(ColourSpace::sRGB, v / 255.0); };
    return {linear(p[0]), linear(p[1]), linear(p[2]), p[3] / 255.0};
}

/// An sRGB-encoded component linearised, as colour strings and device colours are.
inline double srgb(double v) { return decodeToLinear(ColourSpace::sRGB, v); }

inline Image solid(double r, double g, double b, const ImageRect& rect, double a = 1) {
    return Image::colour(ImageColour::linear(r, g, b, a)).cropped(rect);
}

/// The smallest rectangle of whole pixels holding every pixel whose alpha is above `threshold`; empty when
/// there is none.
inline ImageRect alphaBounds(const Bitmap& b, double threshold = 0.5) {
    int x0 = b.width, y0 = b.height, x1 = -1, y1 = -1;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            if (pixelAt(b, x, y)[3] / 255.0 > threshold) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return {};
    return {double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
}

/// An entrance or exit motion of a card or frame.
inline EditDocument::LayerMotion motion(const std::string& kind, std::optional<double> dur = 1.0,
                                        std::optional<std::string> dir = std::nullopt,
                                        std::optional<double> delay = std::nullopt) {
    EditDocument::LayerMotion m;
    m.kind = kind;
    m.dur = dur;
    m.dir = dir;
    m.delay = delay;
    return m;
}

inline void expectColour(const Pixel& p, const Pixel& expected, double tolerance = 0.01) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], expected[i], tolerance) << "component " << i;
}

}  // namespace kestrune::testing
