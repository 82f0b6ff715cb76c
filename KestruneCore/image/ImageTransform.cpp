/*
 * Affine maps are six doubles combined in closed form; inversion divides by the determinant
 * unchecked, so `isInvertible` has to pass before `inverted` is used.
 */
#include "KestruneCore/image/ImageTransform.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

ImageTransform ImageTransform::rotation(double radians) {
    const double cs = std::cos(radians);
    const double sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
}

ImageTransform ImageTransform::then(const ImageTransform& n) const {
    // This map's offset goes through n's linear part before n's own is added: translation(2,
    // 0).then(scale(3, 3)) gives tx = 6.
    return {n.a * a + n.c * b, n.b * a + n.d * b,          n.a * c + n.c * d,
            n.b * c + n.d * d, n.a * tx + n.c * ty + n.tx, n.b * tx + n.d * ty + n.ty};
}

bool ImageTransform::isInvertible() const {
    const double det = a * d - b * c;
    return std::isfinite(det) && det != 0 && std::isfinite(tx) && std::isfinite(ty);
}

bool ImageTransform::isIdentity() const {
    return *this == ImageTransform{};
}

ImageTransform ImageTransform::inverted() const {
    const double det = a * d - b * c;
    const double ia = d / det;
    const double ib = -b / det;
    const double ic = -c / det;
    const double id = a / det;
    // The old offset is undone after scaling back: scale 2 with tx 6 inverts to 0.5 with tx -3.
    return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

ImagePoint ImageTransform::apply(ImagePoint p) const {
    return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}

ImageRect ImageTransform::apply(const ImageRect& r) const {
    // An empty rectangle comes back unmoved.
    if (r.isEmpty() || r.isInfinite()) return r;
    const ImagePoint corners[4] = {
        apply(ImagePoint{r.minX(), r.minY()}), apply(ImagePoint{r.maxX(), r.minY()}),
        apply(ImagePoint{r.minX(), r.maxY()}), apply(ImagePoint{r.maxX(), r.maxY()})};
    // Any corner can become an extreme: a quarter turn takes (0, 0)–(2, 1) to about x -1..0, y
    // 0..2.
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const auto& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return ImageRect::fromEdges(x0, y0, x1, y1);
}

}  // namespace kestrune
