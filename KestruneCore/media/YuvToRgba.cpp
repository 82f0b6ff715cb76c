#include "KestruneCore/media/YuvToRgba.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

// The scaler's fixed-point coefficients for limited-range BT.709 to full-range RGB at contrast and
// saturation 1, as its vector conversion takes them: its colourspace table (red from Cr, blue from Cb,
// green from both, scaled by 2^16), luma stretched by 255/219, each scaled by 2^13 and rounded to 16 bits.
constexpr std::int32_t roundTo16(std::int64_t f) {
    const std::int64_t r = (f + (1 << 15)) >> 16;
    return static_cast<std::int32_t>(r < -0x7fff ? -0x8000 : r > 0x7fff ? 0x7fff : r);
}
constexpr std::int64_t crv = 117489, cbu = 138438, cgu = -13975, cgv = -34925;
constexpr std::int64_t cy = (std::int64_t{1} << 16) * 255 / 219;
constexpr std::int32_t yCoeff = roundTo16(cy << 13), yOffset = roundTo16((std::int64_t{16} << 16) << 3);
constexpr std::int32_t v2r = roundTo16(crv << 13), v2g = roundTo16(cgv << 13), u2g = roundTo16(cgu << 13),
                       u2b = roundTo16(cbu << 13);

// The upper half of a 16 x 16-bit product, as the scaler's multiplies keep it (rounded down).
inline std::int32_t high(std::int32_t a, std::int32_t b) { return (a * b) >> 16; }

inline std::uint32_t byte(std::int32_t v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); }

// One row: luma from `y`, the chroma of its pairs of pixels from `u` and `v`. Luma and each chroma term
// are worked out apart in output steps (8 times the codes, less the offsets), rounded down, and summed.
[[gnu::always_inline]] inline void rowOf(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u,
                                         const std::uint8_t* __restrict v, int width, std::uint8_t* __restrict out) {
    for (int x = 0; x < width / 2; ++x) {
        const std::int32_t cb = (static_cast<std::int32_t>(u[x]) << 3) - (128 << 3);
        const std::int32_t cr = (static_cast<std::int32_t>(v[x]) << 3) - (128 << 3);
        const std::int32_t red = high(cr, v2r), green = high(cb, u2g) + high(cr, v2g), blue = high(cb, u2b);
        std::uint32_t pair[2];
        for (int i = 0; i < 2; ++i) {
            const std::int32_t luma = high((static_cast<std::int32_t>(y[2 * x + i]) << 3) - yOffset, yCoeff);
            pair[i] = byte(luma + red) | byte(luma + green) << 8 | byte(luma + blue) << 16 | 0xff000000u;
        }
        std::memcpy(out + 8 * x, pair, 8);
    }
}

// The same loop compiled for 512-bit registers where the processor has them (integer arithmetic: the same
// bytes whatever the width).
__attribute__((target("avx512f,avx512bw,prefer-vector-width=512"))) void rowWide(
    const std::uint8_t* __restrict y, const std::uint8_t* __restrict u, const std::uint8_t* __restrict v, int width,
    std::uint8_t* __restrict out) {
    rowOf(y, u, v, width, out);
}

__attribute__((target_clones("avx2", "default"))) void row(const std::uint8_t* __restrict y,
                                                           const std::uint8_t* __restrict u,
                                                           const std::uint8_t* __restrict v, int width,
                                                           std::uint8_t* __restrict out) {
    rowOf(y, u, v, width, out);
}

bool wide() {
    static const bool w = __builtin_cpu_supports("avx512bw");
    return w;
}

}  // namespace

void yuv420ToRgba(const Yuv420Planes& planes, int width, int rowFrom, int rowTo, std::uint8_t* rgba,
                  std::size_t stride) {
    const auto convert = wide() ? rowWide : row;
    for (int r = rowFrom; r < rowTo; ++r) {
        // Pixels are made as 32-bit words whose bytes lie in memory as red, green, blue and alpha on a
        // little-endian processor, the only kind this is built for.
        std::uint8_t* out = rgba + static_cast<std::size_t>(r - rowFrom) * stride;
        convert(planes.y + static_cast<std::ptrdiff_t>(r) * planes.yStride,
                planes.u + static_cast<std::ptrdiff_t>(r / 2) * planes.uStride,
                planes.v + static_cast<std::ptrdiff_t>(r / 2) * planes.vStride, width, out);
    }
}

}  // namespace kestrune
