#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

/// 8-bit 4:2:0 planes to write a picture into: luma at full size, the two chroma planes at half size
/// each way, rows `stride` bytes apart.
struct Yuv420Planes {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;

    /// The same planes from the picture's row `row` (even) on.
    Yuv420Planes fromRow(int row) const {
        return {y + static_cast<std::ptrdiff_t>(row) * yStride, u + static_cast<std::ptrdiff_t>(row / 2) * uStride,
                v + static_cast<std::ptrdiff_t>(row / 2) * vStride, yStride, uStride, vStride};
    }
};

/// Converts rows [rowFrom, rowTo) (both even) of a picture of 8-bit full-range RGB pixels with a fourth
/// byte that is ignored (RGBA, or BGRA when `bgra`), rows `stride` bytes apart, to limited-range BT.709
/// Y'CbCr: luma for every pixel, chroma from the mean of each 2 × 2 block. `width` and the rows are even.
/// Rows of different calls may be converted at once on different threads.
void rgbaToYuv420(const std::uint8_t* pixels, int stride, bool bgra, int width, int rowFrom, int rowTo,
                  const Yuv420Planes& planes);

}  // namespace kestrune
