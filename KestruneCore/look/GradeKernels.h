#pragma once

#include <array>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageColour.h"
#include "KestruneCore/image/ImageRect.h"

namespace kestrune {

// The colour and texture filters of the grade, as GLSL passes of the image engine, for the grade and for
// other look code (timed effects, grounds). They work on whatever values they are given: linear light,
// except where a caller encodes first (the grade's contrast and saturation). Each keeps the input's extent.
// The exact formulas of the platform filters that the look was first made with are not published; the
// ones chosen here are stated with each function.
namespace gradeKernels {

/// Exposure of `ev` stops: colour channels times 2^ev (alpha kept).
Image exposureAdjusted(const Image& image, double ev);

/// Saturation, brightness and contrast on straight colours, in that order: mixed with the BT.709 luma by
/// `saturation` (0 grey, 1 unchanged), `brightness` added, then spread about 0.5 by `contrast`; results
/// below 0 are cut to 0 (above 1 they stay). Neutral: saturation 1, brightness 0, contrast 1.
Image colourControls(const Image& image, double saturation, double brightness, double contrast);

/// Exposure, then saturation and contrast on sRGB-encoded values, then a white balance, in one pass: the
/// straight colour times 2^ev, encoded to sRGB, mixed with its BT.709 luma by `saturation`, spread about 0.5
/// by `contrast` and cut below 0, decoded again and multiplied by the row-major linear-RGB matrix
/// `whiteBalance`; alpha kept. The same as exposureAdjusted, matchedFromWorkingSpace(sRGB), colourControls
/// (brightness 0), matchedToWorkingSpace(sRGB) and temperatureAndTint one after another, without the
/// unpremultiplying and premultiplying between them.
Image gradedColours(const Image& image, double ev, double saturation, double contrast,
                    const std::array<double, 9>& whiteBalance);

/// The 3×3 linear-RGB matrix (row major) that takes a picture lit by the white point of
/// (`targetTemperature` K, `targetTint`) to one lit by (`temperature` K, `tint`): a Bradford adaptation
/// between points of the Planckian locus (1667 K to 25000 K; temperatures beyond are held at the ends),
/// tint moving the point across the locus in CIE 1960 uv by tint / 3000 (positive greener). With the target
/// above the neutral temperature the picture turns warmer; with a positive target tint, more magenta.
std::array<double, 9> whiteBalanceMatrix(double temperature, double tint, double targetTemperature,
                                         double targetTint);

/// The white balance of whiteBalanceMatrix applied to linear colours.
Image temperatureAndTint(const Image& image, double temperature, double tint, double targetTemperature,
                         double targetTint);

/// Luma (BT.709 weights of the values given, clamped to 0…1) mapped onto the ramp from `dark` (0) to
/// `light` (1), colours and their alphas mixed; the input's alpha scales the result.
Image falseColour(const Image& image, const ImageColour& dark, const ImageColour& light);

/// Unsharp masking of the luma only: the difference between a pixel's luma and that of a Gaussian blur of
/// sigma `radius` (the picture clamped to its extent), times `sharpness`, added to all three channels.
Image sharpenLuminance(const Image& image, double sharpness, double radius);

/// Every premultiplied component clamped to its range in `minimum` … `maximum`.
Image colourClamped(const Image& image, const std::array<double, 4>& minimum, const std::array<double, 4>& maximum);

/// Uniform random noise over the whole plane: independent values in 0…1 in each channel on a lattice of
/// one per pixel, read bilinearly, opaque; the same lattice every time. `offset` moves the noise and
/// `zoom` (> 0) then enlarges it about the origin: the noise value at p is the lattice's at p / zoom − offset.
Image randomNoise(ImagePoint offset = {}, double zoom = 1);

/// Film grain in one pass: the green channel of randomNoise(offset, zoom), g, made the opaque grey
/// G = base + gain·g, cut to the picture's extent, and overlaid on the picture (W3C overlay with the grey as
/// the source: 2·c·G where the picture's straight channel c ≤ 0.5, else 1 − 2·(1 − c)·(1 − G), composited
/// source-over). The same as that noise through a grey colour matrix, cropped and blended with
/// BlendMode::overlay, without working out the channels that are not used.
Image grainOverlay(const Image& image, ImagePoint offset, double zoom, double base, double gain);

/// Darkens towards the edges around `centre`: colour times 1 − intensity · smoothstep(r0, r1, d) (never
/// below 0), with d the distance from the centre, r0 = radius·(1 − falloff) and r1 = radius·(1 + falloff).
Image vignetteEffect(const Image& image, ImagePoint centre, double radius, double intensity, double falloff);

/// A glow of the bright parts: a Gaussian blur of sigma `radius` (clamped to the extent) screened over the
/// picture with weight `intensity`: c + intensity · blur · max(1 − c, 0) per premultiplied channel.
Image bloomGlow(const Image& image, double radius, double intensity);

}  // namespace gradeKernels

}  // namespace kestrune
