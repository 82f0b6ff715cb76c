#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

/// The pictures of other look code that grounds draw on: named gradient fills, the newsprint page and the
/// masks of textured patterns. The renderer's look wires them in; an absent one is treated as knowing no
/// name (no gradient, no texture), and the newsprint ground without its page is the bare newsprint paper.
struct GroundSources {
    /// The named fill ("gradient:" texts, "iridescent", "glass", …) of `name` over `rect` at time t and
    /// render scale, with the picture under it; nothing for a name it does not know.
    std::function<std::optional<Image>(const std::string& name, const std::optional<Image>& under,
                                       const ImageRect& rect, double t, double scale)>
        namedGradient;
    /// The newsprint page (default paper colour) covering `rect` at render scale `scale`.
    std::function<Image(const ImageRect& rect, double scale)> newsprint;
    /// The greyscale mask of the textured pattern `name` ("triangles", "hatch", "newsprint") over `rect`, its
    /// bitmap starting at the origin; nothing when the name is no textured pattern.
    std::function<std::optional<Image>(const std::string& name, const ImageRect& rect, double scale)> textureMask;
};

/// The ground a layer frame stands on, covering `rect` (image space, output pixels) at render scale `scale`
/// and output time `t`:
/// - the background: a named fill of `sources` when it knows the name; "blur" (the source picture, or black,
///   blurred with sigma 40·scale and darkened by 0.6 stops); "paper" (warm white with still grain);
///   "newsprint"; else a colour string (black when none is given or it does not read);
/// - then the pattern, in `patternColor` (black at alpha 0.12 when none is given or it does not read): a
///   textured pattern of `sources`, or the drawn "grid", "lines" (bands max(2·scale, 1.2) pixels tall every
///   64·scale pixels from the bottom of the rect) and "dots" (squares of 3·scale pixels with their lower-left
///   corners on the points of a 64·scale grid set half a spacing in); "none" and other names draw nothing.
Image frameGround(const std::optional<std::string_view>& background, const std::optional<std::string_view>& pattern,
                  const std::optional<std::string_view>& patternColor, const std::optional<Image>& source,
                  const ImageRect& rect, double scale, double t, const GroundSources& sources = {});

/// The whole picture as a framed print, over its own extent: the picture scaled down into a window inside a
/// mat (margin `amount` × width; by default 0.07 for "polaroid", which adds a band of 2.2 margins at the
/// bottom, 0.04 for "rounded", 0.05 otherwise), with a soft shadow under it. The mat is `colour` (a colour
/// string) or the style's own: near-black for "film" and "rounded", paper with grain for "paper", white for
/// the others. "rounded" rounds the picture's corners (36·scale), "tape" tilts the print by 0.02 radians.
Image frameStyle(const Image& image, std::string_view style, std::optional<double> amount,
                 const std::optional<std::string_view>& colour, double scale);

}  // namespace kestrune
