/*
 * Builds picture recipes from seeded noise and renders each one twice through a shared context,
 * once with its passes cut into regions and once with whole passes forced, then demands identical
 * bytes. The helpers stack up: noise makes the raw pixels, the frame and caption builders wrap it,
 * and the recipes composite, blur, mask or grade the results. The choice between cut and whole
 * drawing is a switch kept in the context, so it has to be off before each cut render. A second
 * test reads the context's counters after each render to show how little is drawn and that
 * programs are reused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageContext.h"
#include "tests/core/image/ImageTesting.h"

namespace kestrune {
namespace {

using testing::filled;
using testing::imageContext;

// Width and height differ, so a mix-up of the two axes changes the picture instead of going
// unnoticed.
constexpr int W = 48, H = 80;
const ImageRect canvasRect{0, 0, W, H};

/// A picture of noise; opaque unless `alpha` says otherwise.
Image noise(int w, int h, unsigned seed, ColourSpace space = ColourSpace::bt709, bool randomAlpha = false) {
    // The standard fixes the output of mt19937 for a given seed, so a recipe yields the same bytes
    // on each run and platform.
    std::mt19937 random(seed);
    Bitmap b(w, h);
    for (auto& byte : b.rgba) byte = static_cast<std::uint8_t>(random());
    // With random alpha, multiples of 3 become 0, so about a third of the pixels are fully clear
    // while their colour bytes stay random. 255 is such a multiple, so the surviving alphas run
    // from 1 to 254 and no pixel is opaque.
    for (std::size_t i = 3; i < b.rgba.size(); i += 4)
        b.rgba[i] = randomAlpha ? static_cast<std::uint8_t>(b.rgba[i] % 3 == 0 ? 0 : b.rgba[i]) : 255;
    return Image::fromBitmap(std::move(b), space);
}

/// A frame of video on a black canvas, as the renderer composes one.
Image videoFrame(unsigned seed) {
    return noise(W, H, seed).composited(Image::colour(ImageColour::black()).cropped(canvasRect));
}

/// A rounded card's mask over the canvas: 255 inside `card` (whole pixels), softened corners of `radius`, and
/// one pixel at 200 at `hole` (image space, inside the card).
Image cardMask(const ImageRect& card, int radius, std::pair<int, int> hole) {
    // One byte per pixel, top row first. Pixels outside the card are skipped below and keep this
    // 0.
    std::vector<std::uint8_t> m(W * H, 0);
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x) {
            // Pixel centre in image space, where y grows upwards: row 0 is the top one and gives y
            // = 80 - 0 - 0.5 = 79.5.
            const double px = x + 0.5, py = H - row - 0.5;
            if (!card.contains(ImagePoint{px, py})) continue;
            // Nearest point of the card shrunk by the radius. std::clamp needs its lower bound not
            // above its upper one, so the card must measure at least twice the radius each way.
            const double cx = std::clamp(px, card.minX() + radius, card.maxX() - radius);
            const double cy = std::clamp(py, card.minY() + radius, card.maxY() - radius);
            // The byte works out as 255 times (radius - distance), held to 0..1. With radius 5, a
            // centre 3.5 from the shrunk card gives 255, one at 4.5 gives 127, and a corner pixel
            // at (4.5, 4.5), distance 6.36, gives 0.
            const double d = std::hypot(px - cx, py - cy) - (radius - 0.5);
            m[static_cast<std::size_t>(row) * W + x] =
                static_cast<std::uint8_t>(255 * std::clamp(0.5 - d, 0.0, 1.0));
        }
    // Turns image y into a row from the top: a hole at y 40 lies in row 80 - 1 - 40 = 39. Taking
    // the card's whole inside as opaque would get this pixel wrong.
    m[static_cast<std::size_t>(H - 1 - hole.second) * W + hole.first] = 200;
    return Image::fromMask(W, H, m.data(), W);
}

/// A caption-like layer: a small half-transparent raster.
Image layer(int w, int h, unsigned seed) { return noise(w, h, seed, ColourSpace::sRGB, true); }

// The recipe is a function, so a picture is built when its case runs, inside that case's trace.
struct Case {
    const char* name;
    std::function<Image()> recipe;
};

// Passes cut into regions draw the pixels the whole recipe draws everywhere.
TEST(ImageRegions, CutPassesDrawWhatWholePassesDraw) {
    const std::vector<Case> cases = {
        {"caption at whole pixels", [] { return layer(20, 8, 1).translated(10, 60).composited(videoFrame(2)); }},
        {"caption moved by a fraction and faded",
         [] { return layer(20, 8, 3).translated(9.4, 33.7).withOpacity(0.6).composited(videoFrame(4)); }},
        {"blurred caption (drawn in a pass of its own between the regions)",
         [] {
             return layer(16, 10, 5).gaussianBlurred(1.5).translated(6, 12).composited(
                 layer(10, 6, 6).translated(30.5, 70.25).composited(videoFrame(7)));
         }},
        {"four layers and other blends",
         [] {
             // Each blended result is the backdrop of the next layer. The 8x6 layers start at (4,
             // 5), (14, 22), (24, 39) and (34, 56), so they do not overlap; even ones screen, odd
             // ones multiply.
             Image picture = videoFrame(8);
             for (int k = 0; k < 4; ++k)
                 picture = layer(8, 6, 9 + k)
                               .translated(4 + 10 * k, 5 + 17 * k)
                               .blended(k % 2 ? BlendMode::multiply : BlendMode::screen, picture);
             return picture;
         }},
        {"opaque card over a half-transparent ground",
         [] {
             return noise(20, 30, 13).translated(12, 20).composited(
                 Image::colour(ImageColour::linear(0.2, 0.4, 0.1, 0.5)).cropped(canvasRect));
         }},
        {"grade over a composed frame",
         [] {
             ColourMatrix m;
             m.r = {0.9, 0.1, 0, 0};
             m.bias = {0.02, 0, 0, 0};
             return layer(14, 9, 14).translated(20, 40).composited(videoFrame(15)).colourMatrix(m).cropped(canvasRect);
         }},
        {"caption in a frame whose channels are split (its clamped texture drawn in regions)",
         [] {
             static const ImageKernel split(
                 "test_split", ImageKernel::Kind::sampler, 1, {},
                 "return vec4(src0(p - vec2(2.0, 0.0)).r, src0(p).g, src0(p + vec2(2.0, 0.0)).b, src0(p).a);");
             ImageKernel::Options options;
             // Must match the shader, which reads 2 pixels to either side: drawing x 10 to 20
             // needs input from 8 to 22. A narrower answer would leave a region without columns it
             // reads.
             options.regionOfInterest = [](int, const ImageRect& r) { return r.insetBy(-2, 0); };
             const Image clamped =
                 layer(18, 9, 30).translated(14, 50).composited(videoFrame(31)).clampedToExtent();
             return split.apply(canvasRect, {clamped}, {}, options);
         }},
        {"composed frame read twice (drawn once, in regions)",
         [] {
             const Image composed = layer(16, 8, 34).translated(20, 6).composited(videoFrame(35));
             return composed.gaussianBlurred(2).withOpacity(0.5).composited(composed);
         }},
        {"opaque card through a rounded mask over a shadow and a frame (only the card drawn inside it)",
         [] {
             // The declared promise to keep alpha holds because the shader returns s0.a unchanged.
             // Scaling the red offset by alpha and capping blue at alpha keeps premultiplied
             // colours within their coverage.
             static const ImageKernel warm =
                 ImageKernel("test_warm", ImageKernel::Kind::point, 1, {},
                             "return vec4(s0.r * 0.9 + 0.05 * s0.a, s0.g, min(s0.b * 1.1, s0.a), s0.a);")
                     .keepingAlpha();
             // The card spans x 6 to 39 and y 15 to 56. The picture, 35.2 by 43.2 once enlarged,
             // lands at x 3 to 38.2 and y 14.3 to 57.5, so it overshoots three sides and falls
             // short on the right.
             const ImageRect R{6, 15, 33, 41};
             // Enlarged and ending a little short of the card's right edge, where it fades out over 0.8.
             const Image picture = noise(22, 27, 40)
                                       .transformed(ImageTransform::scale(1.6, 1.6))
                                       .translated(R.maxX() - 0.8 - 35.2, R.minY() - 0.7)
                                       .cropped(R);
             const Image card = warm.apply(R, {picture}, {}).blendedWithMask(cardMask(R, 5, {20, 40}), Image());
             const Image shadow = Image::colour(ImageColour::linear(0, 0, 0, 0.4)).cropped(R.insetBy(-3, -3));
             return layer(10, 6, 41).translated(30, 70).composited(card.composited(shadow).composited(videoFrame(42)));
         }},
        {"plain video frame, copied out", [] { return noise(W, H, 16); }},
        {"transparent pixels copied out", [] { return noise(W, H, 17, ColourSpace::bt709, true); }},
    };
    ImageContext& context = imageContext();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = c.recipe();
        const ImageContext::Output outputs[] = {{PixelFormat::rgba8, ColourSpace::bt709, false},
                                                {PixelFormat::bgra8, ColourSpace::bt709, false},
                                                {PixelFormat::rgba8, ColourSpace::sRGB, false},
                                                {PixelFormat::bgra8, ColourSpace::bt709, true}};
        for (const auto& output : outputs) {
            // The two buffers start with different values, so a byte that neither render writes
            // still counts as a difference.
            std::vector<std::uint8_t> whole(W * H * 4), cut(W * H * 4, 99);
            // Cut first: the pictures' rows are then uploaded in bands, and the whole passes read them all.
            context.render(image, canvasRect, cut.data(), W * 4, output);
            context.drawWholePasses(true);
            context.render(image, canvasRect, whole.data(), W * 4, output);
            // Back to cut drawing before the next output, or its first render would be drawn whole
            // too and the comparison would prove nothing.
            context.drawWholePasses(false);
            int differing = 0;
            for (std::size_t i = 0; i < whole.size(); ++i) differing += whole[i] != cut[i];
            EXPECT_EQ(differing, 0) << "order " << int(output.format) << ", space " << int(output.space)
                                    << ", premultiplied " << output.premultiplied;
        }
    }
    context.drawWholePasses(false);
}

// Of a small caption over a frame only the caption's rectangle is drawn (the rest is the frame's bytes), and
// the next frame uses the same programs.
TEST(ImageRegions, OnlyTheCaptionOfAFrameIsDrawnWithCachedPrograms) {
    ImageContext& context = imageContext();
    const Image first = layer(20, 8, 20).translated(10, 60).composited(videoFrame(21));
    context.renderBitmap(first, canvasRect);
    EXPECT_EQ(context.statistics().lastPasses, 1);
    // Taken after the first render, so whatever that one had to compile is already counted.
    const long long programs = context.statistics().programsCompiled;
    const Image next = layer(20, 8, 22).translated(10, 60).composited(videoFrame(23));
    context.renderBitmap(next, canvasRect);
    EXPECT_EQ(context.statistics().programsCompiled, programs);
    // The pass count belongs to the latest render and is no running total: it was 1 after the
    // first frame and has to be 0 here.
    context.renderBitmap(noise(W, H, 24), canvasRect);
    EXPECT_EQ(context.statistics().lastPasses, 0) << "a frame alone is copied";
}

}  // namespace
}  // namespace kestrune
