#pragma once

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

// The filters of the timed effects that no other look code draws: the CMYK print screen, scanlines, fluted
// glass, the iridescent fill and a hue rotation, each a GLSL pass of the image engine or a colour matrix.
// They build recipes and render nothing. Pictures are in image space (origin bottom left, y up, output
// pixels); `scale` is the render scale.
namespace effectFilters {

/// The CMYK print look: four screens of round dots (cyan, magenta, yellow and black at angle + 15°, + 75°,
/// + 0° and + 45°) on cells `cellWidth` pixels apart, centred on the picture's centre, over white paper.
/// Each dot's ink is read from the picture at its cell's centre on sRGB-encoded values, with full black
/// generation and under-colour removal (k = 1 − max(r, g, b), c = (1 − r − k) / (1 − k), …), and its area is
/// that share of the cell. `sharpness` (0 … 1) sets how hard the dots' edges are: the edge is
/// (1 − sharpness) × half a cell wide, never below one pixel. The picture's alpha is kept; the extent is the
/// picture's.
Image cmykHalftone(const Image& image, double cellWidth, double sharpness, double angle);

/// The halftone effect: the screen above with cells max(9·scale, 3) pixels apart, sharpness 0.7 and angle
/// 0.4 radians, dissolved over the picture at min(amount, 1).
Image halftone(const Image& image, double amount, double scale);

/// Horizontal lines over the whole plane: bands `width` pixels tall (at least a tenth of a pixel), `colour`
/// on the bands whose index ⌊y ÷ width⌋ is even, clear on the others; a pixel's value is its exact
/// coverage by the coloured bands.
Image scanlines(double width, const ImageColour& colour);

/// Vertical ribs of fluted glass across `rect` (the source is the picture clamped to its extent): `count`
/// ribs of width rect.width ÷ count (the count held to 2 … 4096), each the picture stretched horizontally by
/// `stretch` about the rib's centre and moved sideways by shift × sin(phase + 1.7 i) pixels for rib i, then
/// shaded by a gradient across the rib from white at alpha `light` to black at alpha `dark`. Rib i covers
/// [minX + i·w, minX + i·w + w + 1) and the next rib lies over its last pixel. Cropped to `rect`.
Image ribbedGlass(const Image& image, const ImageRect& rect, int count, double stretch, double shift, double phase,
                  double light, double dark);

/// The RGB split: red from `offset` pixels to the left, green in place, blue from `offset` to the right
/// (the picture clamped to its extent), the three alphas summed; every channel held to 0 … 1. The same picture
/// as chromaSplit, drawn with two direct reads of neighbouring pixels for each shifted channel instead of a
/// filtered read (a shift is along the rows only, so a filtered read would fetch four pixels to mix two).
Image rgbSplit(const Image& image, double offset);

/// Colours turned about the grey axis by `radians` (greys stay, saturation and luma nearly so).
Image hueAdjusted(const Image& image, double radians);

/// The animated iridescent fill over `rect` at time t: a three-stop gradient of the sRGB colours
/// (0.78, 0.83, 1.0), (0.95, 0.8, 0.95) and (0.75, 0.95, 0.93) along an axis as long as the rect's diagonal
/// through its centre at 160 + 20 sin(0.8 t) degrees (180 runs from top to bottom, 90 from left to right),
/// the first and last colours continuing beyond the axis' ends, hue-turned by 0.35 sin(0.6 t) radians.
Image iridescentFill(const ImageRect& rect, double t);

}  // namespace effectFilters

}  // namespace kestrune
