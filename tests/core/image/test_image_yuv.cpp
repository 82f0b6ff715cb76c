#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/image/ImageError.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::imageContext;

/// Three planes with rows `pad` bytes longer than their samples.
struct PlaneBuffers {
    PlaneBuffers(int w, int h, std::size_t pad) {
        const std::size_t widths[3] = {std::size_t(w), std::size_t(w / 2), std::size_t(w / 2)};
        const int heights[3] = {h, h / 2, h / 2};
        for (int i = 0; i < 3; ++i) {
            stride[i] = widths[i] + pad;
            bytes[i].assign(stride[i] * heights[i], 7);
            planes.data[i] = bytes[i].data();
            planes.stride[i] = stride[i];
        }
    }
    int at(int plane, int x, int y) const { return bytes[plane][stride[plane] * y + x]; }
    std::vector<std::uint8_t> bytes[3];
    std::size_t stride[3];
    ImageContext::Planes planes;
};

/// Limited-range BT.709 codes of BT.709-encoded colour (0-255 codes), as an encoder takes them.
double lumaCode(double r, double g, double b) { return 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255; }
double chromaCode(double r, double g, double b, bool red) {
    const double luma = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    return 128 + 224 * (red ? (r / 255 - luma) / 1.5748 : (b / 255 - luma) / 1.8556);
}

// The planes hold the picture's own BT.709 render turned into YCbCr, each chroma sample the mean of its 2 x 2
// pixels; widths that are no multiple of 8 and rows of any length are served.
TEST(ImageYUV, PlanesAreTheRenderedPictureInLimitedRangeYCbCr) {
    std::mt19937 random(5);
    for (const auto [w, h] : {std::pair{22, 10}, std::pair{32, 8}, std::pair{2, 2}}) {
        Bitmap noise(w, h);
        for (auto& v : noise.rgba) v = static_cast<std::uint8_t>(random());
        for (std::size_t i = 3; i < noise.rgba.size(); i += 4) noise.rgba[i] = 255;
        // A caption-like layer over part of it, so that the picture is composed, not only copied.
        const Image image = Image::colour(ImageColour::linear(0.9, 0.2, 0.1, 0.5))
                                .cropped({0, 0, double(w) / 2, double(h) / 2})
                                .composited(Image::fromBitmap(noise, ColourSpace::bt709));
        const ImageRect rect{0, 0, double(w), double(h)};
        const Bitmap rgb = imageContext().renderBitmap(image, rect, ColourSpace::bt709);
        for (const std::size_t pad : {std::size_t(0), std::size_t(1), std::size_t(40)}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " rows padded by " + std::to_string(pad));
            PlaneBuffers out(w, h, pad);
            imageContext().renderYUV420(image, rect, out.planes);
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const auto* p = rgb.pixel(x, y);
                    worst = std::max(worst, int(std::abs(out.at(0, x, y) - lumaCode(p[0], p[1], p[2])) + 0.5));
                }
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x) {
                    double c[3] = {0, 0, 0};
                    for (int k = 0; k < 4; ++k)
                        for (int j = 0; j < 3; ++j) c[j] += rgb.pixel(2 * x + k % 2, 2 * y + k / 2)[j] / 4.0;
                    worst = std::max(worst, int(std::abs(out.at(1, x, y) - chromaCode(c[0], c[1], c[2], false)) + 0.5));
                    worst = std::max(worst, int(std::abs(out.at(2, x, y) - chromaCode(c[0], c[1], c[2], true)) + 0.5));
                }
            EXPECT_LE(worst, 1);
            // Nothing is written past the samples of a row.
            if (pad > 0) EXPECT_EQ(out.at(0, w, 0), 7);
        }
    }
}

TEST(ImageYUV, ClearPicturesAreBlackAndBadAreasAreRefused) {
    PlaneBuffers out(8, 4, 0);
    imageContext().renderYUV420(Image(), {0, 0, 8, 4}, out.planes);
    EXPECT_EQ(out.at(0, 3, 2), 16);
    EXPECT_EQ(out.at(1, 1, 1), 128);
    EXPECT_EQ(out.at(2, 3, 0), 128);

    const Image grey = Image::colour(ImageColour::white());
    PlaneBuffers odd(8, 4, 0);
    EXPECT_THROW(imageContext().renderYUV420(grey, {0, 0, 7, 4}, odd.planes), ImageError);
    EXPECT_THROW(imageContext().renderYUV420(grey, {0, 0, 8, 3}, odd.planes), ImageError);
    PlaneBuffers narrow(6, 4, 0);
    EXPECT_THROW(imageContext().renderYUV420(grey, {0, 0, 8, 4}, narrow.planes), ImageError);
    ImageContext::Planes missing;
    EXPECT_THROW(imageContext().renderYUV420(grey, {0, 0, 8, 4}, missing), ImageError);
}

}  // namespace
}  // namespace kestrune
