#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "KestruneCore/image/RasterBlur.h"

namespace Graphics = kestrune::Graphics;

namespace {

// Sum and variance along x of a plane's values around column cx.
struct Spread {
    double sum = 0, varianceX = 0, varianceY = 0;
};
Spread spread(const std::vector<float>& plane, int width, int height, double cx, double cy) {
    Spread s;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double v = plane[static_cast<std::size_t>(y) * width + x];
            s.sum += v;
            s.varianceX += v * (x - cx) * (x - cx);
            s.varianceY += v * (y - cy) * (y - cy);
        }
    s.varianceX /= s.sum;
    s.varianceY /= s.sum;
    return s;
}

}  // namespace

TEST(GraphicsBlurTest, PointSpreadsLikeAGaussianOfTheGivenSigma) {
    for (double sigma : {2.0, 3.0, 6.5, 11.0, 33.0}) {
        SCOPED_TRACE(sigma);
        const int size = static_cast<int>(10 * sigma) + 21, centre = size / 2;
        std::vector<float> plane(static_cast<std::size_t>(size) * size, 0.0f);
        plane[static_cast<std::size_t>(centre) * size + centre] = 1;
        Graphics::blurPlane(plane, size, size, sigma, Graphics::RasterEdge::transparent);
        const Spread s = spread(plane, size, size, centre, centre);
        EXPECT_NEAR(s.sum, 1, 1e-4);
        EXPECT_NEAR(std::sqrt(s.varianceX), sigma, 0.08 * sigma);
        EXPECT_NEAR(std::sqrt(s.varianceY), sigma, 0.08 * sigma);
        // Symmetric, highest at the point.
        const auto at = [&](int x, int y) { return plane[static_cast<std::size_t>(y) * size + x]; };
        EXPECT_FLOAT_EQ(at(centre - 3, centre), at(centre + 3, centre));
        EXPECT_GT(at(centre, centre), at(centre + 1, centre));
    }
}

TEST(GraphicsBlurTest, EdgesRepeatOrFadeToNothing) {
    const int width = 40, height = 30;
    // A plane of ones stays ones when the edges repeat, and darkens at its border when they are transparent.
    std::vector<float> clamped(static_cast<std::size_t>(width) * height, 1.0f), faded = clamped;
    Graphics::blurPlane(clamped, width, height, 5, Graphics::RasterEdge::clamp);
    Graphics::blurPlane(faded, width, height, 5, Graphics::RasterEdge::transparent);
    for (float v : clamped) EXPECT_NEAR(v, 1.0f, 1e-5);
    EXPECT_NEAR(faded[0], 0.25f, 0.05f);         // a corner sees a quarter of the plane
    EXPECT_NEAR(faded[width / 2], 0.5f, 0.05f);  // the middle of an edge sees half
    EXPECT_NEAR(faded[15 * width + 20], 1.0f, 0.01f);
    // Sigma below half a pixel, or no pixels, leave the plane alone.
    std::vector<float> spike(9, 0.0f);
    spike[4] = 1;
    Graphics::blurPlane(spike, 3, 3, 0.4, Graphics::RasterEdge::transparent);
    EXPECT_EQ(spike[4], 1.0f);
    std::vector<float> none;
    Graphics::blurPlane(none, 0, 0, 3, Graphics::RasterEdge::clamp);
}
