/*
 * Converts between encoded colour values and linear light: both public functions strip the sign,
 * run the magnitude through the curve of the given space and put the sign back.
 */
#include "KestruneCore/image/ColourSpace.h"

#include <cmath>

namespace kestrune {

namespace {

// BT.709 curve constants, chosen so that the two pieces meet with equal value and slope.
constexpr double alpha709 = 1.09929682680944;
constexpr double beta709 = 0.018053968510807;

double decodeMagnitude(ColourSpace space, double v) {
    switch (space) {
        case ColourSpace::linear:
            return v;
        case ColourSpace::sRGB:
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        case ColourSpace::bt709:
            // The split lies at 4.5 × beta709 ≈ 0.0812, which is what encoding gives for beta709,
            // so both directions change pieces at the same point.
            return v < 4.5 * beta709 ? v / 4.5 : std::pow((v + (alpha709 - 1)) / alpha709, 1 / 0.45);
    }
    return v;
}

double encodeMagnitude(ColourSpace space, double l) {
    switch (space) {
        case ColourSpace::linear:
            return l;
        case ColourSpace::sRGB:
            return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        case ColourSpace::bt709:
            return l < beta709 ? 4.5 * l : alpha709 * std::pow(l, 0.45) - (alpha709 - 1);
    }
    return l;
}

}  // namespace

double decodeToLinear(ColourSpace space, double value) {
    // Without the detour over the magnitude a negative value would land in the linear piece: sRGB
    // -0.5 would give about -0.039 instead of -0.214.
    return std::copysign(decodeMagnitude(space, std::fabs(value)), value);
}

double encodeFromLinear(ColourSpace space, double linear) {
    return std::copysign(encodeMagnitude(space, std::fabs(linear)), linear);
}

}  // namespace kestrune
