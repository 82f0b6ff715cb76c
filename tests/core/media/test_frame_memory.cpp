#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "KestruneCore/media/FrameMemory.h"
#include "KestruneCore/media/SequentialReader.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune {
namespace {

TEST(FrameMemoryTest, ABlockGivenBackServesTheNextTakeOfItsSizeAndBlocksInUseAreNeverShared) {
    constexpr std::size_t size = 12345;
    std::uint8_t* first = FrameMemory::take(size);
    std::uint8_t* second = FrameMemory::take(size);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    std::memset(first, 7, size);
    std::memset(second, 9, size);
    const std::size_t idle = FrameMemory::idleBytes();
    FrameMemory::giveBack(first, size);
    EXPECT_EQ(FrameMemory::idleBytes(), idle + size);
    // Another size does not get it; the same size does, holding what it held.
    std::uint8_t* other = FrameMemory::take(size + 64);
    EXPECT_NE(other, first);
    std::uint8_t* again = FrameMemory::take(size);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[size - 1], 7);
    EXPECT_EQ(second[0], 9);
    EXPECT_EQ(FrameMemory::idleBytes(), idle);
    for (auto [block, bytes] : {std::pair{again, size}, {second, size}, {other, size + 64}})
        FrameMemory::giveBack(block, bytes);
}

/// The planes of a 4:2:0 picture, row by row without padding.
std::vector<std::uint8_t> planesOf(const YuvFrame& picture) {
    const Yuv420Planes p = picture.planes();
    std::vector<std::uint8_t> out;
    const auto add = [&](const std::uint8_t* plane, int stride, int width, int height) {
        for (int y = 0; y < height; ++y) out.insert(out.end(), plane + y * stride, plane + y * stride + width);
    };
    add(p.y, p.yStride, picture.width(), picture.height());
    add(p.u, p.uStride, picture.width() / 2, picture.height() / 2);
    add(p.v, p.vStride, picture.width() / 2, picture.height() / 2);
    return out;
}

TEST(FrameMemoryTest, DecodedPicturesHeldPastTheirReaderKeepTheirPixelsWhileOtherDecodersRun) {
    testing::MediaFixtures fixtures;
    const auto clip = fixtures.make("moving-bt709.mp4", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=3", "-c:v",
                                                         "libx264", "-preset", "veryfast", "-bf", "3", "-pix_fmt",
                                                         "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                                                         "-color_trc", "bt709", "-color_range", "tv"});
    // Pictures as decoded, kept beyond the reader (as the writer keeps them until they are encoded), with a
    // copy of their pixels taken at once.
    std::vector<std::shared_ptr<const YuvFrame>> held;
    std::vector<std::vector<std::uint8_t>> seen;
    {
        auto reader = SequentialReader::open(clip, SDRComposition::make(0), 0.0, 3.0);
        for (int i = 0; i < 40; i += 3) {
            std::shared_ptr<const YuvFrame> picture = reader->yuvFrame(i / 30.0);
            ASSERT_TRUE(picture) << "frame " << i << " does not pass through as decoded";
            held.push_back(picture);
            seen.push_back(planesOf(*picture));
        }
    }
    // Other decoders take and let go of many pictures meanwhile, from the same memory.
    for (double from : {0.0, 1.0}) {
        auto reader = SequentialReader::open(clip, SDRComposition::make(0), from, 3.0);
        for (int i = 0; i < 60; ++i) ASSERT_TRUE(reader->yuvFrame(from + i / 30.0));
    }
    for (std::size_t k = 0; k < held.size(); ++k) EXPECT_TRUE(planesOf(*held[k]) == seen[k]) << "picture " << k;
    // Pictures read again after all that are the same as first read.
    auto reader = SequentialReader::open(clip, SDRComposition::make(0), 0.0, 3.0);
    for (int i = 0; i < 40; i += 3) {
        std::shared_ptr<const YuvFrame> picture = reader->yuvFrame(i / 30.0);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(planesOf(*picture) == seen[static_cast<std::size_t>(i / 3)]) << "frame " << i;
    }
}

}  // namespace
}  // namespace kestrune
