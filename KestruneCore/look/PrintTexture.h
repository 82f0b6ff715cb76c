#pragma once

#include <optional>
#include <string_view>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/look/TransitionFilters.h"

namespace kestrune {

// Printed looks: vector patterns, the newspaper page and the stairs outline (the CMYK halftone is
// effectFilters::halftone). Geometry is in image space (output pixels, origin bottom left, y up); `scale` is the render scale s, so "n·s" is n
// pixels at full size.

using TexturePath = TransitionFilters::Path;

/// At most this many rectangles or triangles in one texture path; a rectangle so large against its scale
/// that it would need more gets no path.
inline constexpr long long maxTexturePathParts = 200000;

/// The vector pattern `name` over `rect`:
/// - "triangles": a tile of 120·s; rows and columns from the bottom-left corner while they start inside the
///   rect; the cell in row j, column k holds the triangle below its rising diagonal when j + k is even,
///   above it when odd;
/// - "hatch": bands 5·s wide at 45° rising to the right, every 26·s from minX − height;
/// - "newsprint": three columns of text lines 7·s tall, every 18·s from 60·s below the top down to 40·s above
///   the bottom, with a paragraph gap of 27·s after every 14th line; each line 0.6 to 0.95 of the column
///   wide (short 0.3 lines every ninth).
/// Nothing for another name, a rect that is empty or not finite, a scale not above 0, or too many parts.
std::optional<TexturePath> texturePath(std::string_view name, const ImageRect& rect, double scale);

/// The mask of texturePath(name, rect, scale) on a bitmap of the rect's size starting at the origin (only the
/// parts at x ≥ 0 and y ≥ 0 show); nothing when there is no path.
std::optional<Image> textureMask(std::string_view name, const ImageRect& rect, double scale);

/// A newspaper page covering `rect`: grainy paper of `paper` (default sRGB (0.93, 0.91, 0.86), grain 0.25)
/// with the "newsprint" lines in grey ink (sRGB (0.3, 0.3, 0.32) at alpha 0.55). The ink's mask starts at
/// the origin, so for a rect that starts elsewhere only lines at x ≥ 0 and y ≥ 0 are inked.
Image newsprintImage(const std::optional<ImageColour>& paper, const ImageRect& rect, double scale);

/// At most this many steps in stepsPath; more are drawn as this many.
inline constexpr int maxSteps = 4096;

/// Stairs in `rect`: the bottom edge, then `count` flat steps from the right, the rightmost at full height,
/// each to its left 5 % of the height lower; the path is closed. A count of 0 or less is the bottom edge
/// alone.
TexturePath stepsPath(int count, const ImageRect& rect);

}  // namespace kestrune
