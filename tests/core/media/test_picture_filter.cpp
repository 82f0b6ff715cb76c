#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "KestruneCore/media/FFmpegHandles.h"
#include "KestruneCore/media/PictureFilter.h"

namespace kestrune::ffmpeg {
namespace {

const std::filesystem::path file = "noise.mp4";

// A 4:2:0 picture of noise over the whole range of each plane, so that the conversion clips too.
Frame noise(int width, int height, std::uint32_t seed, AVColorRange range = AVCOL_RANGE_MPEG,
            AVColorSpace matrix = AVCOL_SPC_BT709) {
    Frame frame = newFrame(file);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->color_range = range;
    frame->colorspace = matrix;
    frame->pts = seed;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    std::mt19937 random(seed);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width : width / 2, h = plane == 0 ? height : height / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->data[plane][static_cast<std::ptrdiff_t>(y) * frame->linesize[plane] + x] =
                    static_cast<std::uint8_t>(random());
    }
    return frame;
}

// The picture as the filter's own frames give it, row by row.
std::vector<std::uint8_t> viaFrames(PictureFilter& filter, const AVFrame* frame, int width, int height) {
    Frame out = newFrame(file);
    filter.convert(frame, out.get());
    EXPECT_EQ(out->format, AV_PIX_FMT_RGBA);
    EXPECT_EQ(out->width, width);
    EXPECT_EQ(out->height, height);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        std::copy_n(out->data[0] + static_cast<std::ptrdiff_t>(y) * out->linesize[0], width * 4,
                    rows.begin() + static_cast<std::ptrdiff_t>(y) * width * 4);
    return rows;
}

struct Case {
    std::string name;
    PictureTarget target;
    AVColorRange range = AVCOL_RANGE_MPEG;
    AVColorSpace matrix = AVCOL_SPC_BT709;
};

// Written rows are the bytes the filter's own frames hold, frame after frame, whichever way the filter
// makes them: odd widths (which may go through planar GBR), turned pictures whose scaled width is odd,
// crops, other ranges and matrices, a picture scaled one way only, and even widths.
TEST(PictureFilter, WrittenRowsAreThePicturesOfTheFramesThemselves) {
    const Case cases[] = {
        {"odd square card from a crop", {161, 161, 0, AV_PIX_FMT_RGBA, PictureCrop{0, 93, 240, 240}}},
        {"odd width, odd height", {97, 173, 0, AV_PIX_FMT_RGBA, std::nullopt}},
        {"turned, odd scaled width", {141, 251, 90, AV_PIX_FMT_RGBA, std::nullopt}},
        {"turned the other way", {141, 251, 270, AV_PIX_FMT_RGBA, std::nullopt}},
        {"upside down, odd", {123, 219, 180, AV_PIX_FMT_RGBA, std::nullopt}},
        {"full range", {97, 173, 0, AV_PIX_FMT_RGBA, std::nullopt}, AVCOL_RANGE_JPEG},
        {"BT.601", {97, 173, 0, AV_PIX_FMT_RGBA, std::nullopt}, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M},
        {"odd width, height unscaled", {161, 426, 0, AV_PIX_FMT_RGBA, std::nullopt}},
        {"width unscaled", {240, 301, 0, AV_PIX_FMT_RGBA, std::nullopt}},
        {"even width", {160, 284, 0, AV_PIX_FMT_RGBA, std::nullopt}},
        {"one pixel wide", {1, 33, 0, AV_PIX_FMT_RGBA, std::nullopt}},
        {"odd width, larger", {331, 589, 0, AV_PIX_FMT_RGBA, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureFilter written(file, c.target, AVRational{1, 30});
        PictureFilter framed(file, c.target, AVRational{1, 30});
        const int w = c.target.width, h = c.target.height;
        // The third frame changes size: the filter is made again for it.
        const std::pair<int, int> sizes[] = {{240, 426}, {240, 426}, {248, 440}, {248, 440}};
        std::uint32_t seed = 1;
        for (const auto& [fw, fh] : sizes) {
            const Frame frame = noise(fw, fh, seed++, c.range, c.matrix);
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 4 + 64, 0xAB);
            written.convertRgba(frame.get(), rows.data(), static_cast<std::ptrdiff_t>(w) * 4);
            const std::vector<std::uint8_t> expected = viaFrames(framed, frame.get(), w, h);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), rows.begin())) << "frame " << seed - 1;
            // Nothing past the picture is written.
            for (std::size_t i = expected.size(); i < rows.size(); ++i) ASSERT_EQ(rows[i], 0xAB);
        }
        // A filter made again for the same frames starts from what the first one found.
        PictureFilter again(file, c.target, AVRational{1, 30});
        const Frame frame = noise(240, 426, 99, c.range, c.matrix);
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 4);
        again.convertRgba(frame.get(), rows.data(), static_cast<std::ptrdiff_t>(w) * 4);
        ASSERT_EQ(rows, viaFrames(framed, frame.get(), w, h)) << "made again";
    }
}

TEST(PictureFilter, RowsMayLieApartWithRoomBetweenThem) {
    const PictureTarget target{97, 173, 0, AV_PIX_FMT_RGBA, std::nullopt};
    PictureFilter written(file, target, AVRational{1, 30});
    PictureFilter framed(file, target, AVRational{1, 30});
    const std::ptrdiff_t stride = 97 * 4 + 20;
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
        const Frame frame = noise(240, 426, seed);
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * 173, 0xCD);
        written.convertRgba(frame.get(), rows.data(), stride);
        const std::vector<std::uint8_t> expected = viaFrames(framed, frame.get(), 97, 173);
        for (int y = 0; y < 173; ++y) {
            ASSERT_TRUE(std::equal(expected.begin() + y * 97 * 4, expected.begin() + (y + 1) * 97 * 4,
                                   rows.begin() + y * stride))
                << "row " << y;
            for (std::ptrdiff_t i = 97 * 4; i < stride; ++i) ASSERT_EQ(rows[y * stride + i], 0xCD);
        }
    }
}

}  // namespace
}  // namespace kestrune::ffmpeg
