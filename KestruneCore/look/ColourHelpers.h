#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

// Colour strings of the edit document and the small picture helpers that the look code shares. Every
// function is pure: it builds a recipe and renders nothing. Pictures are in image space (origin bottom left,
// y up, output pixels).

/// The one parser of the edit document's colour strings, for all look code. Returns the colour linearised
/// for the image engine (the strings are sRGB), with `alpha` multiplied into its alpha; nothing when the
/// text is absent, empty or not a colour. Components are not clamped: rgb(300,0,0) is extended-range red.
///
/// The grammar: blanks (spaces and tabs) are trimmed from both ends. A text whose lower-case form starts
/// with "rgb" takes the numbers in it (runs of digits and points; everything else, a minus sign included,
/// separates them): at least three are needed, red, green and blue out of 255, and an optional fourth, the
/// alpha (0 to 1). The names "white", "black" and "red" (#ff2a2a) come next, in any case. Anything else is
/// hexadecimal: every "#" is dropped; three characters are doubled; at least six are needed, and the first
/// six must form one hexadecimal number (a leading plus sign is allowed); with exactly eight the last two
/// are the alpha byte (1 when they are not hexadecimal), otherwise extra characters are ignored.
std::optional<ImageColour> ciColor(std::optional<std::string_view> text, double alpha = 1);

/// The picture with all four premultiplied channels scaled by `opacity`; the picture itself at 0.999 and
/// above, fully transparent (same extent) at 0 and below.
Image withOpacity(const Image& image, double opacity);

/// A cross-fade from `from` to `to` at `progress`: `to` itself from 0.999 on, otherwise the mix (progress
/// below 0 counts as 0) cropped to `from`'s extent.
Image dissolve(const Image& from, const Image& to, double progress);

/// The picture where the greyscale `mask` is white, transparent where it is black, partly transparent
/// where it is grey. There is no background; callers composite the result over theirs.
Image blendWithMask(const Image& image, const Image& mask);

/// A white rounded rectangle over `rect` (corner radius clamped to half the shorter side), used as a mask.
Image roundedRect(const ImageRect& rect, double radius);

/// The unit vector of a direction name in document orientation (y grows downwards): "right" (1, 0), "up"
/// (0, -1), "down" (0, 1); "left", any other name and none give (-1, 0).
std::pair<double, double> directionVector(std::optional<std::string_view> direction);

/// Digital glitch of the glitch transition: the channels split by 22·strength·scale pixels and six
/// horizontal bands, 2 % to 8 % of the height tall, shifted sideways by up to 70·strength·scale pixels; the
/// bands change 30 times a second of output time `t`. Strength up to 0.02 returns the picture unchanged.
Image glitch(const Image& image, double strength, double t, double scale);

/// A warm radial glow screened over the picture, travelling from the left at three quarters of the height
/// (progress 0) to the right at 0.45 of the height (progress 1). `colour` (linear; none: the warm
/// sRGB (1, 0.55, 0.25)) is scaled by `strength` on its sRGB-encoded values, as colour strings are.
Image lightLeak(const Image& image, const std::optional<ImageColour>& colour, double strength, double progress);

}  // namespace kestrune
