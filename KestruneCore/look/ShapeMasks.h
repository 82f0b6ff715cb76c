#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

/// The masks of named shapes that cut pictures, borders, cards and shadows, drawn with Cairo on the
/// processor and kept in a cache. A mask covers the whole canvas (0, 0, width, height) in image space
/// (origin bottom left, y up, output pixels): white coverage inside the shape in `rect`, clear outside.
///
/// Shapes: "circle" (the ellipse inscribed in the rect), "arch" (a rectangle with a half-circle top as wide
/// as the rect), "slantTop" and "slantTopLeft" (the top edge 10 % of the height lower at the left or at the
/// right), "slant" and "slantLeft" (the right edge leaning in at the top or the left edge at the bottom by
/// 12 % of the width), "steps" (six stairs falling from the top right to the top left, the last a quarter of
/// the height below the top), "torn" (torn-paper edges that depend only on the rect) and "blob" (a wobbly
/// ellipse that depends only on the rect's size). "rect", "rounded", none and every other name give the
/// rectangle with corners of `radius` (clamped to half the shorter side; none at 0 or below).
///
/// The cache holds at most maxEntries + 1 masks: storing a new mask into a cache that holds more than
/// maxEntries empties it first. It is guarded by a lock held only around lookups and stores, so one
/// ShapeMasks may serve several rendering threads.
class ShapeMasks {
public:
    static constexpr std::size_t maxEntries = 60;

    /// The cache key: the shape name ("rect" when none), "|", the rect's minimum x, minimum y, width and
    /// height truncated to integers and joined by ",", "|", the radius truncated, "|" and the canvas size in
    /// whole pixels as "<width>x<height>". Rects that differ by less than a pixel share a key.
    static std::string key(const std::optional<std::string_view>& shape, const ImageRect& rect,
                           const ImageRect& canvas, double radius);

    /// The mask, drawn anew; nothing when the canvas's size (rounded to whole pixels) is not between 1 and
    /// maxImageSide on each side or Cairo cannot draw it.
    static std::optional<Image> draw(const std::optional<std::string_view>& shape, const ImageRect& rect,
                                     const ImageRect& canvas, double radius);

    /// The cached mask of the key, else draws and stores it. When the mask cannot be drawn, the white
    /// rounded rectangle of `rect` and `radius` stands in for it, uncached.
    Image shapeMask(const std::optional<std::string_view>& shape, const ImageRect& rect, const ImageRect& canvas,
                    double radius);

    /// Number of masks held.
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, Image> masks_;
};

}  // namespace kestrune
