#pragma once

#include "KestruneCore/document/Grade.h"
#include "KestruneCore/image/Image.h"

namespace kestrune {

// The grade: the colour and texture look of a picture, and the four helpers it shares with the rest of the
// look code. Pure functions: they build recipes and render nothing. Pictures hold linear light in image
// space (origin bottom left, y up, output pixels); `scale` is the render scale (output pixels per document
// pixel), and radii and offsets given in document pixels are multiplied by it.

/// The picture graded with `grade`, cropped to its own extent. The knobs apply in a fixed order: exposure,
/// contrast and saturation (on sRGB-encoded values), temperature and tint, duotone, tint colour, fade, blur,
/// sharpen, bloom, halation, chroma; a knob that is absent or at its neutral value is left out, and values
/// are passed through unclamped. `vignette` and `grain` are not applied here: the frame composition calls
/// vignette() and addGrain() with the document grade's values.
Image applyGrade(const edit::Grade& grade, const Image& image, double scale);

/// Darkened edges: the picture darkened smoothly from 0.168 to 0.672 of its diagonal's length away from
/// its centre (a radius of 0.42 of the diagonal with falloff 0.6), by 1.1·amount at full strength.
Image vignette(const Image& image, double amount);

/// Film grain of `amount` at output time `t`: fixed random noise, moved to a new place 30 times a second
/// (frame n = round(30 t)), enlarged by max(1, 1.6·scale), made grey around 0.5 (0.5 + 0.6·amount·(g − 0.5))
/// and overlaid on the picture. The same time always draws the same grain.
Image addGrain(const Image& image, double amount, double t, double scale);

/// A soft glow: the picture (clamped to its extent) bloomed with radius 18·scale and intensity 1.2·amount,
/// cropped to the picture's extent.
Image bloom(const Image& image, double amount, double scale);

/// The colour channels set apart: red moved right by `offset` output pixels, blue left, green in place,
/// summed and clamped to 0…1, cropped to the picture's extent.
Image chromaSplit(const Image& image, double offset);

}  // namespace kestrune
