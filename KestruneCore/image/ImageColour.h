#pragma once

#include "KestruneCore/image/ColourSpace.h"

namespace kestrune {

/// A colour as the image engine takes it: linear light with straight (not premultiplied) alpha. Components
/// are not clamped, so values above 1 stay extended-range colour.
struct ImageColour {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    static ImageColour linear(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    /// A colour given in an encoded space (colour strings of the edit document are sRGB), linearised.
    static ImageColour encoded(double r, double g, double b, double a = 1,
                               ColourSpace space = ColourSpace::sRGB);

    static ImageColour clear() { return {0, 0, 0, 0}; }
    static ImageColour black() { return {0, 0, 0, 1}; }
    static ImageColour white() { return {1, 1, 1, 1}; }

    bool operator==(const ImageColour&) const = default;
};

}  // namespace kestrune
