#pragma once

#include <cstdint>
#include <vector>

#include "KestruneCore/media/Bitmap.h"

namespace kestrune {

/// How well a face is captured, the same for every face detector: confidence × size term × sharpness term.
/// The size term grows to 1 when the face is a quarter of the picture's shorter side wide; the sharpness
/// term is v ÷ (v + 100) with v the Laplacian variance of the face scaled to 96 pixels wide.
namespace FaceCaptureQuality {

/// The grey picture the sharpness is measured on: luma weighted by alpha, one byte per pixel.
std::vector<std::uint8_t> grey(const Bitmap& picture);

/// The quality of the face in box x, y, w, h (pixels) of `grey`, a `width` × `height` grey picture.
double of(const std::vector<std::uint8_t>& grey, int width, int height, double x, double y, double w,
          double h, double confidence);

}  // namespace FaceCaptureQuality

}  // namespace kestrune
