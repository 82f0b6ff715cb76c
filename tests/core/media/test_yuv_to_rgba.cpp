#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <vector>

#include "KestruneCore/media/YuvFrame.h"
#include "KestruneCore/media/YuvToRgba.h"

namespace kestrune {
namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, u, v;
    Picture(int w, int h)
        : width(w), height(h), y(static_cast<std::size_t>(w) * h), u(static_cast<std::size_t>(w / 2) * (h / 2)),
          v(u.size()) {}
    Yuv420Planes planes() { return {y.data(), u.data(), v.data(), width, width / 2, width / 2}; }
};

// Rows [rowFrom, rowTo) as the scaler converts them alone, with the settings of the readers' filter, into
// rows padded as the filter's frames are: the scaler's vector loop works 8 pixels at a time and leaves the
// last pixels of a row unwritten when the row has no room for a whole group past them.
std::vector<std::uint8_t> scaled(Picture& p, int rowFrom, int rowTo) {
    const int rows = rowTo - rowFrom;
    SwsContext* context = sws_getContext(p.width, rows, AV_PIX_FMT_YUV420P, p.width, rows, AV_PIX_FMT_RGBA,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    const Yuv420Planes planes = p.planes().fromRow(rowFrom);
    const std::uint8_t* source[3] = {planes.y, planes.u, planes.v};
    const int strides[3] = {p.width, p.width / 2, p.width / 2};
    const int padded = (p.width + 31) / 32 * 32 * 4;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(padded) * rows);
    std::uint8_t* target[1] = {out.data()};
    const int targetStride[1] = {padded};
    sws_scale(context, source, strides, 0, rows, target, targetStride);
    sws_freeContext(context);
    std::vector<std::uint8_t> packed;
    for (int row = 0; row < rows; ++row)
        packed.insert(packed.end(), out.begin() + static_cast<std::ptrdiff_t>(row) * padded,
                      out.begin() + static_cast<std::ptrdiff_t>(row) * padded + p.width * 4);
    return packed;
}

std::vector<std::uint8_t> ours(Picture& p, int rowFrom, int rowTo) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(p.width) * 4 * (rowTo - rowFrom));
    yuv420ToRgba(p.planes(), p.width, rowFrom, rowTo, out.data(), static_cast<std::size_t>(p.width) * 4);
    return out;
}

// Where two conversions first differ, as "pixel (x, y)", or "" when they do not.
std::string firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width) {
    if (a.size() != b.size()) return "sizes";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "pixel (" + std::to_string(i / 4 % static_cast<std::size_t>(width)) + ", " +
                   std::to_string(i / 4 / static_cast<std::size_t>(width)) + ") byte " + std::to_string(i % 4) +
                   ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "";
}

TEST(YuvToRgba, EveryLumaAndChromaGivesTheScalersBytes) {
    // Each 2 x 2 block holds four luma values beside one (Cb, Cr) pair: 64 blocks of every pair take all
    // 256 luma values, 2^24 combinations in one 4096 x 4096 picture.
    Picture p(4096, 4096);
    for (int k = 0; k < 2048 * 2048; ++k) {
        const int cx = k % 2048, cy = k / 2048, pair = k % 65536, group = k / 65536;
        p.u[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(pair & 255);
        p.v[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(pair >> 8);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                p.y[static_cast<std::size_t>(2 * cy + j) * 4096 + static_cast<std::size_t>(2 * cx + i)] =
                    static_cast<std::uint8_t>(4 * group + 2 * j + i);
    }
    EXPECT_EQ(firstDifference(ours(p, 0, 4096), scaled(p, 0, 4096), 4096), "");
}

TEST(YuvToRgba, BandsOfNoisePicturesGiveTheScalersBytesOfTheBandAlone) {
    // Neighbouring chroma samples that differ widely show any spread between them; odd widths of pairs and
    // rows past a vector's end show the tails of the rows.
    struct Case {
        int width, height, rowFrom, rowTo;
    };
    const Case cases[] = {{2, 2, 0, 2}, {18, 6, 2, 6}, {1080, 64, 16, 32}, {1080, 1920, 0, 1920},
                          {1094, 40, 0, 40}, {70, 34, 30, 34}};
    std::mt19937 random(7);
    for (const Case& c : cases) {
        Picture p(c.width, c.height);
        for (auto* plane : {&p.y, &p.u, &p.v})
            for (auto& b : *plane) b = static_cast<std::uint8_t>(random());
        EXPECT_EQ(firstDifference(ours(p, c.rowFrom, c.rowTo), scaled(p, c.rowFrom, c.rowTo), c.width), "")
            << c.width << "x" << c.height << " rows " << c.rowFrom << " to " << c.rowTo;
    }
}

TEST(YuvToRgba, WritesOnlyTheRowsItsStrideLeavesRoomFor) {
    Picture p(6, 4);
    std::fill(p.y.begin(), p.y.end(), 235);
    std::fill(p.u.begin(), p.u.end(), 128);
    std::fill(p.v.begin(), p.v.end(), 128);
    const std::size_t stride = 6 * 4 + 5;
    std::vector<std::uint8_t> out(stride * 2, 7);
    yuv420ToRgba(p.planes(), 6, 2, 4, out.data(), stride);
    for (std::size_t row = 0; row < 2; ++row) {
        for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(out[row * stride + i], 255) << row << " " << i;
        for (std::size_t i = 24; i < stride; ++i) EXPECT_EQ(out[row * stride + i], 7) << row << " " << i;
    }
}

}  // namespace
}  // namespace kestrune
