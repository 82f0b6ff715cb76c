#pragma once

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// A card (sRGB, straight alpha) moved down by a fraction of a pixel, resampled as the image engine
/// resamples a picture placed between pixels: each pixel of the result is the linear-light,
/// premultiplied blend of the card's pixel at that row and the one above it, the card clear beyond its
/// edges. The result is one row taller than the card; laid at the card's whole-pixel position, it
/// shows the card `fraction` of a pixel lower. Pixels whose two rows agree keep their bytes.
namespace CardShift {

/// `fraction` in [0, 1): 0 gives the card as it is (one clear row below it). `cut`: only the rows whose
/// centres lie within the moved card's own bounds are kept, as where the engine applies a filter to the
/// moved card (its opacity) before laying it over: the edge row less than half covered is left clear.
Bitmap shiftedDown(const Bitmap& card, double fraction, bool cut = false);

}  // namespace CardShift

}  // namespace kestrune
