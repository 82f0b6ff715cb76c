#pragma once

#include <vector>

namespace kestrune::Graphics {

/// What a blur sees beyond the edges of its plane.
enum class RasterEdge {
    clamp,        // the nearest edge value repeats outward
    transparent,  // zero
};

/// Blurs a plane of `width` × `height` floats (row-major, no padding) in place with a Gaussian of standard
/// deviation `sigma` pixels, cut at 3 sigma; above sigma 16, three successive box blurs per direction stand
/// in for it, so that the cost per pixel stops growing. A sigma below 0.5 leaves the plane as it is.
void blurPlane(std::vector<float>& plane, int width, int height, double sigma, RasterEdge edge);

}  // namespace kestrune::Graphics
