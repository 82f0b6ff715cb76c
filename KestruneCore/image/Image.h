#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KestruneCore/image/ColourSpace.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/image/ImageKernel.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/image/ImageTransform.h"
#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

// The image engine: pictures as lazy recipes, rendered by ImageContext as GLSL passes through EGL.
//
// An Image is an immutable recipe with an extent (finite, empty or infinite) in image space: output pixels,
// origin at the bottom left, y up. Building one costs nothing; only ImageContext::render runs the recipe, on
// the GPU or on Mesa's llvmpipe where there is none (one code path either way). Inside, colours are linear
// light with BT.709/sRGB primaries, premultiplied alpha, unclamped, held in half floats; sources are matched
// into that space by the colour space they are tagged with, and output is matched to BT.709 (or sRGB) 8-bit.
// Outside an image's extent it is clear. Images may be built on any thread and shared between threads.
//
// Adding a filter (the look code adds its own this way):
// 1. Declare its GLSL once as an ImageKernel, usually a function-local static:
//        static const ImageKernel kernel("tint", ImageKernel::Kind::point, 1, {{"amount", "vec3"}},
//                                        "return vec4(s0.rgb * amount, s0.a);");
//    A point kernel reads its inputs at the output point only (s0, s1, … are those colours) and is fused
//    with its neighbours into one pass. A kernel that reads inputs elsewhere (a blur, a warp) is a sampler
//    kernel: it reads them through src0(q), src1(q), … and supplies a region of interest.
// 2. Wrap it in a function that computes its parameters on the processor and says its extent:
//        Image tinted(const Image& in, ImageColour c) {
//            return kernel.apply(in.extent(), {in}, {{float(c.r), float(c.g), float(c.b)}});
//        }
// 3. Test it on a small frame with ImageContext::renderBitmap against values worked out by hand, and check
//    that it compiles on its own with ImageContext::check.
// Prefer composing existing operations (transforms, crops, blends, colour matrices, blurs) to new kernels;
// keep kernels in linear light unless a formula is defined on encoded values (then match with
// matchedFromWorkingSpace / matchedToWorkingSpace around it).

/// The blend modes of Image::blended: `sourceOver` is plain compositing; the others follow the separable
/// blend formulas of W3C Compositing and Blending Level 1, with source-over compositing of the alphas, on
/// linear values. `addition` adds all four premultiplied channels without clamping.
enum class BlendMode {
    sourceOver,
    multiply,
    screen,
    overlay,
    softLight,
    hardLight,
    darken,
    lighten,
    difference,
    addition
};

/// How Image::gaussianBlurred works: `automatic` blurs small radii directly (two separable passes) and large
/// ones on a pyramid of halved copies (visually the same, far cheaper); `direct` always blurs at full
/// resolution (sigma up to maxDirectBlurSigma; larger ones use the pyramid anyway).
enum class BlurMethod { automatic, direct };
inline constexpr double maxDirectBlurSigma = 40;

/// The 4×5 colour matrix of Image::colourMatrix, applied to the premultiplied linear channels:
/// r' = dot(r, (r, g, b, a)) + bias[0], and likewise for g', b' and a'.
struct ColourMatrix {
    std::array<double, 4> r{1, 0, 0, 0};
    std::array<double, 4> g{0, 1, 0, 0};
    std::array<double, 4> b{0, 0, 1, 0};
    std::array<double, 4> a{0, 0, 0, 1};
    std::array<double, 4> bias{0, 0, 0, 0};
};

/// Largest side of a source picture or a rendered area, in pixels.
inline constexpr int maxImageSide = 16384;

struct ImageNode;

class Image {
public:
    /// The empty image: clear everywhere, empty extent.
    Image();

    // Sources. Pixel data is copied; the Image keeps it for as long as any recipe uses it.

    /// A solid colour over the whole plane.
    static Image colour(const ImageColour& colour);
    /// An 8-bit RGBA bitmap with straight alpha, rows top to bottom, encoded in `space` (video frames
    /// bt709, photos and web captures sRGB), placed at (0, 0, width, height).
    static Image fromBitmap(const Bitmap& bitmap, ColourSpace space);
    static Image fromBitmap(Bitmap&& bitmap, ColourSpace space);
    /// The same, sharing the bitmap's memory instead of copying it (the bitmap must not change after).
    /// `opaque`: the caller knows every pixel is opaque (frames decoded from a movie); otherwise the engine
    /// finds out when it needs to.
    static Image fromBitmap(std::shared_ptr<const Bitmap> bitmap, ColourSpace space, bool opaque = false);
    /// 8-bit BGRA rows (pixel buffers, Cairo's ARGB32 surfaces on little-endian machines), top to bottom,
    /// `stride` bytes apart, straight or premultiplied alpha, placed at (0, 0, width, height).
    static Image fromBGRA(int width, int height, const std::uint8_t* data, std::size_t stride,
                          bool premultiplied, ColourSpace space);
    /// An 8-bit grey mask (rows top to bottom, `stride` bytes apart) whose values are linear coverage: a
    /// value v gives premultiplied white of alpha v/255, so the mask works with blendedWithMask and
    /// composites as white coverage.
    static Image fromMask(int width, int height, const std::uint8_t* data, std::size_t stride);
    /// Linear premultiplied RGBA floats, rows bottom to top, placed at (0, 0, width, height).
    static Image fromLinearPixels(int width, int height, std::vector<float> rgba);
    /// The same in half floats (binary16 bit patterns), the engine's own precision: the pixels go to the
    /// engine as they are, without a conversion. `opaque`: the caller knows every alpha is 1.
    static Image fromHalfPixels(int width, int height, std::vector<std::uint16_t> rgba, bool opaque = false);

    // Generators, with infinite extents unless they say otherwise. Colours are linear (see ImageColour);
    // gradients mix them premultiplied, so a colour fading to clear keeps its hue.

    /// colour0 at p0 and before, colour1 at p1 and beyond, linear in between along p0→p1.
    static Image linearGradient(ImagePoint p0, ImagePoint p1, const ImageColour& colour0,
                                const ImageColour& colour1);
    /// colour0 inside radius0 around `centre`, colour1 beyond radius1, linear in between.
    static Image radialGradient(ImagePoint centre, double radius0, double radius1, const ImageColour& colour0,
                                const ImageColour& colour1);
    /// A rectangle with rounded corners of `radius` (clamped to half the shorter side), anti-aliased over one
    /// pixel; its extent is `rect`.
    static Image roundedRectangle(const ImageRect& rect, double radius, const ImageColour& colour);

    const ImageRect& extent() const;
    bool isEmpty() const { return extent().isEmpty(); }

    // Geometry. Resampling is bilinear, as if a finite picture were bordered by clear pixels: its edge fades
    // to clear over the outer half of its edge pixels. A crop's edge off whole pixels covers the edge pixels
    // in part.

    Image transformed(const ImageTransform& transform) const;
    Image translated(double dx, double dy) const;
    Image scaled(double sx, double sy) const;
    /// Only the part inside `rect` (edges off whole pixels are anti-aliased).
    Image cropped(const ImageRect& rect) const;
    /// The edge pixels repeated outward over the whole plane.
    Image clampedToExtent() const;

    // Compositing.

    /// This image over `background` (premultiplied source-over).
    Image composited(const Image& background) const;
    /// This image (the source) blended onto `background` with `mode`; the extent is the union of both.
    Image blended(BlendMode mode, const Image& background) const;
    /// Where `mask` is white this image shows, where it is black (or clear) `background` does, grey mixes
    /// them; the mask's value is the BT.709 luma of its premultiplied colour.
    Image blendedWithMask(const Image& mask, const Image& background = Image()) const;
    /// A cross-fade: this image at time 0, `target` at time 1 (time clamped to 0…1); the union of the
    /// extents.
    Image dissolved(const Image& target, double time) const;

    // Colour.

    Image colourMatrix(const ColourMatrix& matrix) const;
    /// All four premultiplied channels scaled by `opacity` (values of 0.999 and above give this image).
    Image withOpacity(double opacity) const;
    /// Values taken as encoded in `space` are decoded to linear light (unpremultiplied for the curve).
    Image matchedToWorkingSpace(ColourSpace space) const;
    /// Linear values encoded into `space`, to run a formula that is defined on encoded values.
    Image matchedFromWorkingSpace(ColourSpace space) const;

    // Blur.

    /// A Gaussian blur of standard deviation `sigma` pixels. Outside a finite extent counts as clear, and the
    /// extent grows by 3·sigma on every side (clamp to the extent first to avoid the dark rim, crop after).
    /// A sigma that is not above 0 gives this image.
    Image gaussianBlurred(double sigma, BlurMethod method = BlurMethod::automatic) const;

    /// The recipe's root, for the engine and for caches that key on the identity of a recipe.
    const std::shared_ptr<const ImageNode>& node() const { return node_; }
    explicit Image(std::shared_ptr<const ImageNode> node);

private:
    std::shared_ptr<const ImageNode> node_;
};

}  // namespace kestrune
