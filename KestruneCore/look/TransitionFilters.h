#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune::TransitionFilters {

// The filters, masks and outlines the transitions draw with, beside the shared helpers of ColourHelpers.h
// and GradeFilter.h. Each builds an image recipe and renders nothing. Coordinates are image space: output
// pixels, origin bottom left, y up.

/// The look code's pseudo-random number fract(sin(12.9898 n + 78.233) × 43758.5453), in [0, 1).
double lookHash(double n);

/// An sRGB-encoded colour linearised.
ImageColour srgb(double r, double g, double b, double a = 1);

/// Every component held to 0…1.
Image colourClamped(const Image& image);

/// A line blur: the average of samples spread evenly over [−radius, +radius] along `angle` (radians,
/// counter-clockwise from +x), at most about two pixels apart (5 to 33 of them). Outside the input's extent
/// counts as clear (clamp the input first).
Image motionBlurred(const Image& image, double radius, double angle);
/// A zoom blur towards `centre`: each point averages 5 to 33 samples on the segment from it towards the centre,
/// of length `amount` × its distance from the centre ÷ `reach` (so points `reach` away streak by `amount`
/// pixels), at most the whole way to the centre.
Image zoomBlurred(const Image& image, ImagePoint centre, double amount, double reach);
/// A twirl: points within `radius` of `centre` are read from their position turned by
/// angle × (1 − d/radius)² about the centre (most at the centre, none at the rim).
Image twirled(const Image& image, ImagePoint centre, double radius, double angle);
/// A kaleidoscope of `count` mirrored wedges about `centre`, the first starting at `angle` radians.
Image kaleidoscope(const Image& image, ImagePoint centre, int count, double angle);
/// `image` cut to `rect` mapped onto the quadrilateral of its corners (bottom left, bottom right, top right,
/// top left) by a homography; the empty image when the quadrilateral has no area.
Image perspective(const Image& image, const ImageRect& rect, ImagePoint bottomLeft, ImagePoint bottomRight,
                  ImagePoint topRight, ImagePoint topLeft);
/// The picture cut to `rect` and turned by `angle` radians about the rectangle's vertical centre line:
/// half-width cos φ·W/2, left edge 1 + 0.22 sin φ and right edge 1 − 0.22 sin φ of the height.
Image perspectiveTurn(const Image& image, double angle, const ImageRect& rect);

/// The prism colour split: red and blue scaled apart about the centre and moved by ±(26 a s, 13 a s sin 3t).
Image prism(const Image& image, double amount, double t, double scale);

/// A closed outline (polygons filled together with the non-zero winding rule).
struct Path {
    std::vector<std::vector<ImagePoint>> polygons;
    void addRect(const ImageRect& rect);
    bool empty() const { return polygons.empty(); }
};

/// The grey mask of `path` filled white (anti-aliased, non-zero winding) on a bitmap of `rect`'s size whose
/// origin is the coordinate origin: the part of the path outside (0, 0, rect.width, rect.height) is lost.
/// The empty image when the rectangle is smaller than a pixel or larger than the engine takes.
Image pathMask(const Path& path, const ImageRect& rect);
/// The torn-paper outline of `rect` with jitter `amplitude`.
Path tornRectPath(const ImageRect& rect, double amplitude);
/// A closed wobbly ellipse inscribed in `rect`.
Path blobPath(const ImageRect& rect);

}  // namespace kestrune::TransitionFilters
