#pragma once

#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

/// An affine map of image space: a point (x, y) goes to (a·x + c·y + tx, b·x + d·y + ty). Angles are in
/// radians, counter-clockwise positive (image space has y up). `then` chains maps in the order they apply:
/// translation(-w/2, -h/2).then(scale(z, z)).then(translation(w/2, h/2)) scales by z about (w/2, h/2).
struct ImageTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static ImageTransform identity() { return {}; }
    static ImageTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static ImageTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static ImageTransform rotation(double radians);

    /// This map followed by `next`.
    ImageTransform then(const ImageTransform& next) const;
    /// The inverse map; a map that cannot be inverted (determinant 0 or not finite) gives nothing usable,
    /// so callers check `isInvertible()` first.
    ImageTransform inverted() const;
    bool isInvertible() const;
    bool isIdentity() const;

    ImagePoint apply(ImagePoint p) const;
    /// The bounding box of the mapped rectangle; the infinite rectangle stays infinite.
    ImageRect apply(const ImageRect& r) const;

    bool operator==(const ImageTransform&) const = default;
};

}  // namespace kestrune
