#pragma once

namespace kestrune {

/// A point of image space: output pixels, origin at the bottom left, y growing upward.
struct ImagePoint {
    double x = 0;
    double y = 0;
    bool operator==(const ImagePoint&) const = default;
};

/// A rectangle of image space (origin bottom left, y up), as extents, crops and render areas use it. A
/// rectangle with no area is empty; `infinite()` stands for the whole plane (solid colours, gradients and
/// images clamped to their extent have it). The infinite rectangle is held as a very large finite one, so
/// arithmetic on it stays finite; `isInfinite()` tells it apart.
struct ImageRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static ImageRect infinite();
    static ImageRect fromEdges(double minX, double minY, double maxX, double maxY);

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    bool isEmpty() const;
    bool isInfinite() const;
    bool contains(const ImageRect& other) const;
    bool contains(ImagePoint p) const;

    /// The common part; empty when the two do not overlap.
    ImageRect intersection(const ImageRect& other) const;
    /// The smallest rectangle holding both (an empty one adds nothing).
    ImageRect unionWith(const ImageRect& other) const;
    /// Moved in by dx on the left and right and dy at the bottom and top (negative values grow it).
    /// The infinite rectangle stays infinite.
    ImageRect insetBy(double dx, double dy) const;
    /// The smallest rectangle on whole pixels that holds this one (edges within 1e-6 of a whole number
    /// count as on it).
    ImageRect integral() const;

    bool operator==(const ImageRect&) const = default;
};

}  // namespace kestrune
