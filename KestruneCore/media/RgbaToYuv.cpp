#include "KestruneCore/media/RgbaToYuv.h"

#include <cstring>

#include "KestruneCore/media/VectorWidth.h"

namespace kestrune {

namespace {

// Fixed-point BT.709 coefficients: luma scaled by 2^14 for one pixel; chroma by 2^14 for the sum of four
// pixels (so divided by 2^16). Limited range: luma 16…235, chroma 16…240 around 128.
constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
constexpr int fixed(double v) {
    return static_cast<int>(v < 0 ? v * 16384 - 0.5 : v * 16384 + 0.5);
}
constexpr int yr = fixed(219.0 / 255 * kr), yg = fixed(219.0 / 255 * kg), yb = fixed(219.0 / 255 * kb);
constexpr int ur = fixed(-224.0 / 255 * kr / (2 * (1 - kb))), ug = fixed(-224.0 / 255 * kg / (2 * (1 - kb))),
              ub = fixed(224.0 / 255 * 0.5);
constexpr int vr = fixed(224.0 / 255 * 0.5), vg = fixed(-224.0 / 255 * kg / (2 * (1 - kr))),
              vb = fixed(-224.0 / 255 * kb / (2 * (1 - kr)));
constexpr int lumaOffset = (16 << 14) + (1 << 13);
constexpr int chromaOffset = (128 << 16) + (1 << 15);

// One pair of rows. Each pixel is read as one 32-bit word and its bytes taken out with shifts, which the
// compiler turns into plain vector code (no shuffles of interleaved bytes).
inline std::uint32_t word(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

template <int R, int B>
[[gnu::always_inline]] inline void rowPairOf(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
                                             int width, std::uint8_t* __restrict y0, std::uint8_t* __restrict y1,
                                             std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
    constexpr int rs = 8 * R, bs = 8 * B;
    for (int x = 0; x < width; ++x) {
        const std::uint32_t w = word(top + 4 * x);
        const int r = (w >> rs) & 255, g = (w >> 8) & 255, b = (w >> bs) & 255;
        y0[x] = static_cast<std::uint8_t>((yr * r + yg * g + yb * b + lumaOffset) >> 14);
    }
    for (int x = 0; x < width; ++x) {
        const std::uint32_t w = word(bottom + 4 * x);
        const int r = (w >> rs) & 255, g = (w >> 8) & 255, b = (w >> bs) & 255;
        y1[x] = static_cast<std::uint8_t>((yr * r + yg * g + yb * b + lumaOffset) >> 14);
    }
    for (int x = 0; x < width / 2; ++x) {
        const std::uint32_t a0 = word(top + 8 * x), a1 = word(top + 8 * x + 4);
        const std::uint32_t b0 = word(bottom + 8 * x), b1 = word(bottom + 8 * x + 4);
        // Red and blue summed in one word each way, green apart: the sums of four stay below 2^10.
        const std::uint32_t rb = (a0 & 0xff00ff) + (a1 & 0xff00ff) + (b0 & 0xff00ff) + (b1 & 0xff00ff);
        const int g =
            static_cast<int>(((a0 >> 8) & 255) + ((a1 >> 8) & 255) + ((b0 >> 8) & 255) + ((b1 >> 8) & 255));
        const int r = static_cast<int>((rb >> rs) & 0xffff), bl = static_cast<int>((rb >> bs) & 0xffff);
        u[x] = static_cast<std::uint8_t>((ur * r + ug * g + ub * bl + chromaOffset) >> 16);
        v[x] = static_cast<std::uint8_t>((vr * r + vg * g + vb * bl + chromaOffset) >> 16);
    }
}

// The same loops compiled for 512-bit registers where the processor has them (integer arithmetic: the same
// bytes whatever the width).
template <int R, int B>
__attribute__((target("avx512f,avx512bw,prefer-vector-width=512"))) void rowPairWide(
    const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, int width, std::uint8_t* __restrict y0,
    std::uint8_t* __restrict y1, std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
    rowPairOf<R, B>(top, bottom, width, y0, y1, u, v);
}

template <int R, int B>
__attribute__((target_clones("avx2", "default"))) void rowPair(const std::uint8_t* __restrict top,
                                                               const std::uint8_t* __restrict bottom, int width,
                                                               std::uint8_t* __restrict y0, std::uint8_t* __restrict y1,
                                                               std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
    rowPairOf<R, B>(top, bottom, width, y0, y1, u, v);
}

bool wide() {
    static const bool w = kestrune::wideVectorsBuilt && __builtin_cpu_supports("avx512bw");
    return w;
}

template <int R, int B>
void rows(const std::uint8_t* pixels, int stride, int width, int rowFrom, int rowTo, const Yuv420Planes& o) {
    for (int row = rowFrom; row + 1 < rowTo; row += 2) {
        const std::uint8_t* top = pixels + static_cast<std::ptrdiff_t>(row) * stride;
        (wide() ? rowPairWide<R, B> : rowPair<R, B>)(top, top + stride, width, o.y + static_cast<std::ptrdiff_t>(row) * o.yStride,
                      o.y + static_cast<std::ptrdiff_t>(row + 1) * o.yStride,
                      o.u + static_cast<std::ptrdiff_t>(row / 2) * o.uStride,
                      o.v + static_cast<std::ptrdiff_t>(row / 2) * o.vStride);
    }
}

}  // namespace

void rgbaToYuv420(const std::uint8_t* pixels, int stride, bool bgra, int width, int rowFrom, int rowTo,
                  const Yuv420Planes& planes) {
    if (bgra)
        rows<2, 0>(pixels, stride, width, rowFrom, rowTo, planes);
    else
        rows<0, 2>(pixels, stride, width, rowFrom, rowTo, planes);
}

}  // namespace kestrune
