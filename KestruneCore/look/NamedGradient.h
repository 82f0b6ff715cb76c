#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

// The named fills that grounds and cut-out sheets stand on: gradients written as text, the animated
// iridescent gradient and a frosted-glass panel. They build recipes and render nothing. Pictures are in
// image space (origin bottom left, y up, output pixels).

/// The most colours a gradient uses; further ones are dropped.
inline constexpr std::size_t maxGradientColours = 16;

/// A gradient of evenly spaced `colours` across `rect`, cropped to it. The axis runs through the rect's
/// centre, as long as its diagonal, at `angle` degrees: 180 from top to bottom, 90 from left to right (the
/// first colour at the axis' start). Before the first stop the first colour continues, past the last the
/// last. No colours give black to white, one colour a flat fill. The empty image for an empty or unbounded
/// rect; an angle that is not finite counts as 180.
Image linearGradient(double angle, const std::vector<ImageColour>& colours, const ImageRect& rect);

/// The named fill `name` over `rect` at output time `t` and render scale `scale`, with `under` the picture
/// it lies on; nothing for a name it does not know. Names are compared exactly:
/// - "gradient:" followed by colour strings separated by ",", and optionally "@" and an angle in degrees
///   (for example "gradient:#ff0000,#0000ff@90"): the rest is split at every "@" (empty pieces dropped),
///   the first piece at every ","; colours that do not read are dropped (none left: black to white); the
///   angle is the second piece read as a number (blanks around it allowed), else 180;
/// - "iridescent": the animated three-colour gradient of the iridescent effect at t;
/// - "glass": `under` (none: black over the rect) blurred with sigma 36·scale, under white at alpha 0.28,
///   cropped to the rect.
std::optional<Image> namedGradient(std::string_view name, const std::optional<Image>& under, const ImageRect& rect,
                                   double t, double scale);

}  // namespace kestrune
