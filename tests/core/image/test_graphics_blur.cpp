#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

namespace {

// The Gaussian one line at a time, as plainly as it can be written: each line padded by the edge rule,
// each output the sum of its window's products in order, in doubles.
void referenceBlur(std::vector<float>& plane, int width, int height, double sigma, Graphics::RasterEdge edge) {
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    double total = 0;
    for (int i = -radius; i <= radius; ++i)
        total += kernel[static_cast<std::size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& k : kernel) k /= total;
    const auto line = [&](float* data, int n, std::ptrdiff_t stride) {
        std::vector<double> padded(static_cast<std::size_t>(n + 2 * radius), 0.0);
        for (int i = 0; i < n + 2 * radius; ++i) {
            const int source = i - radius;
            if (source >= 0 && source < n)
                padded[static_cast<std::size_t>(i)] = data[source * stride];
            else if (edge == Graphics::RasterEdge::clamp)
                padded[static_cast<std::size_t>(i)] = data[std::clamp(source, 0, n - 1) * stride];
        }
        for (int i = 0; i < n; ++i) {
            double sum = 0;
            for (int k = 0; k <= 2 * radius; ++k)
                sum += padded[static_cast<std::size_t>(i + k)] * kernel[static_cast<std::size_t>(k)];
            data[i * stride] = static_cast<float>(sum);
        }
    };
    for (int y = 0; y < height; ++y) line(plane.data() + static_cast<std::ptrdiff_t>(y) * width, width, 1);
    for (int x = 0; x < width; ++x) line(plane.data() + x, height, width);
}

}  // namespace

TEST(GraphicsBlurTest, TheGaussianGivesTheBitsOfItsPlainLoops) {
    // Planes of every small size and a caption's, mostly empty like a shape's alpha or full of noise, with
    // both edge rules: the blur's faster loops must give exactly the plain loops' floats.
    struct Case {
        int width, height;
        double sigma;
        bool sparse;
    };
    std::vector<Case> cases;
    for (int width = 1; width <= 19; ++width)
        for (int height : {1, 2, 7, 16, 17}) cases.push_back({width, height, 1.3, width % 2 == 0});
    cases.push_back({300, 60, 11, true});
    cases.push_back({301, 45, 11, false});
    cases.push_back({64, 64, 16, false});
    cases.push_back({9, 33, 0.5, false});
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const Case& c : cases)
        for (const Graphics::RasterEdge edge : {Graphics::RasterEdge::clamp, Graphics::RasterEdge::transparent}) {
            SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", sigma " << c.sigma);
            std::vector<float> plane(static_cast<std::size_t>(c.width) * c.height);
            for (std::size_t i = 0; i < plane.size(); ++i) {
                const std::uint32_t r = next();
                plane[i] = c.sparse ? ((i / 13) % 5 == 0 ? static_cast<float>(r % 1000) / 999.0f : (r % 7 == 0 ? -0.0f : 0.0f))
                                    : static_cast<float>(r % 100000) / 99999.0f - 0.1f;
            }
            std::vector<float> want = plane;
            referenceBlur(want, c.width, c.height, c.sigma, edge);
            Graphics::blurPlane(plane, c.width, c.height, c.sigma, edge);
            for (std::size_t i = 0; i < plane.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(plane[i]), std::bit_cast<std::uint32_t>(want[i])) << "at " << i;
        }
}
