/*
 * Decodes the three colour components to linear light and passes alpha through unchanged.
 */
#include "KestruneCore/image/ImageColour.h"

namespace kestrune {

ImageColour ImageColour::encoded(double r, double g, double b, double a, ColourSpace space) {
    return {decodeToLinear(space, r), decodeToLinear(space, g), decodeToLinear(space, b), a};
}

}  // namespace kestrune
