#pragma once

#include <cstddef>
#include <cstdint>

#include "KestruneCore/media/RgbaToYuv.h"

namespace kestrune {

/// Converts rows [rowFrom, rowTo) (both even) of an 8-bit limited-range BT.709 4:2:0 picture `width`
/// pixels wide (even) to full-range RGBA with alpha 255, rows `stride` bytes apart from `rgba` on (the
/// first row converted is the first row written). Each 2 × 2 block takes its chroma sample as it is,
/// and the arithmetic is that of FFmpeg's scaler's vector conversion at the picture's own size (BT.709
/// coefficients in 16-bit fixed point, each product rounded down), so that the bytes are those the media
/// library's conversion gives; YuvFrame checks that once against the installed scaler before it uses
/// this. Writes every pixel of a row and nothing past it. Rows of different calls may be converted at
/// once on different threads.
void yuv420ToRgba(const Yuv420Planes& planes, int width, int rowFrom, int rowTo, std::uint8_t* rgba,
                  std::size_t stride);

/// One row of a planar 8-bit GBR picture (`g`, `b`, `r`, `width` pixels each) as RGBA with alpha 255 into
/// `rgba` (4 x `width` bytes; nothing past them is written).
void gbrToRgba(const std::uint8_t* g, const std::uint8_t* b, const std::uint8_t* r, int width, std::uint8_t* rgba);

}  // namespace kestrune
