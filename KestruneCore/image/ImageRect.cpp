/*
 * Does the set arithmetic on image-space rectangles from which extents, crops and draw regions are
 * worked out. Combining and resizing first settle empty and infinite operands, so the edge
 * arithmetic after those tests sees only finite rectangles with area. Edges are turned back into
 * origin and size, so a far edge is recomputed as a sum on each read.
 */
#include "KestruneCore/image/ImageRect.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

// Half the side of the rectangle that stands for the infinite plane; anything wider than half of it counts
// as infinite.
constexpr double infiniteHalf = 1e30;

}  // namespace

ImageRect ImageRect::infinite() {
    return {-infiniteHalf, -infiniteHalf, 2 * infiniteHalf, 2 * infiniteHalf};
}

ImageRect ImageRect::fromEdges(double minX, double minY, double maxX, double maxY) {
    return {minX, minY, maxX - minX, maxY - minY};
}

bool ImageRect::isEmpty() const {
    // The negated comparisons make a NaN size count as empty, as zero and negative sizes do.
    return !(width > 0) || !(height > 0);
}

bool ImageRect::isInfinite() const {
    // Both sides must be huge: a strip unbounded in one direction only is treated as finite.
    return width >= infiniteHalf && height >= infiniteHalf;
}

bool ImageRect::contains(const ImageRect& other) const {
    if (other.isEmpty()) return true;
    if (isEmpty()) return false;
    return other.minX() >= minX() && other.minY() >= minY() && other.maxX() <= maxX() &&
           other.maxY() <= maxY();
}

bool ImageRect::contains(ImagePoint p) const {
    // Half-open, so a point on an edge shared by two adjoining rectangles belongs to just one of
    // them.
    return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

ImageRect ImageRect::intersection(const ImageRect& other) const {
    if (isEmpty() || other.isEmpty()) return {};
    if (isInfinite()) return other;
    if (other.isInfinite()) return *this;
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    // Rectangles that merely touch share no area and give the default rectangle.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return fromEdges(x0, y0, x1, y1);
}

ImageRect ImageRect::unionWith(const ImageRect& other) const {
    if (isEmpty()) return other.isEmpty() ? ImageRect{} : other;
    if (other.isEmpty()) return *this;
    if (isInfinite() || other.isInfinite()) return infinite();
    return fromEdges(std::min(minX(), other.minX()), std::min(minY(), other.minY()),
                     std::max(maxX(), other.maxX()), std::max(maxY(), other.maxY()));
}

ImageRect ImageRect::insetBy(double dx, double dy) const {
    if (isEmpty() || isInfinite()) return *this;
    ImageRect r{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    // Insetting a width of 4 by 2 or more leaves nothing, so the position is dropped too.
    return r.isEmpty() ? ImageRect{} : r;
}

ImageRect ImageRect::integral() const {
    if (isEmpty() || isInfinite()) return *this;
    constexpr double slack = 1e-6;
    // The slack absorbs rounding noise: edges 2.9999999 and 5.0000001 give 3 and 5, not 2 and 6,
    // while 2.4 and 5.2 still widen to 2 and 6.
    return fromEdges(std::floor(minX() + slack), std::floor(minY() + slack), std::ceil(maxX() - slack),
                     std::ceil(maxY() - slack));
}

}  // namespace kestrune
