#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/SequentialReader.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune {
namespace {

class SequentialReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = std::make_unique<testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }
    static std::unique_ptr<testing::MediaFixtures> fixtures;
};
std::unique_ptr<testing::MediaFixtures> SequentialReaderTest::fixtures;

// Frame n of the numbered clip (10 fps) is limited-range luma 16 + 7n.
int frameNumber(const Bitmap& picture) {
    const std::uint8_t* p = picture.pixel(picture.width / 2, picture.height / 2);
    return static_cast<int>(std::lround(p[1] * 219.0 / 255.0 / 7.0));
}

TEST_F(SequentialReaderTest, GivesTheLatestPictureWithinASixtiethAfterTheTimeAndOnlyReadsForward) {
    auto reader = SequentialReader::open(fixtures->numberedFramesClip(), SDRComposition::make(0), 0.0, 30.0);
    EXPECT_DOUBLE_EQ(reader->from(), 0.0);
    EXPECT_NEAR(reader->to(), 3.0, 0.01);  // the source's end
    EXPECT_DOUBLE_EQ(reader->lastAsked(), 0.0);
    struct Ask {
        double time;
        int frame;
    };
    const std::vector<Ask> asks = {
        {0.0, 0},
        {0.48, 4},   // frame 5 is 0.02 s after: not yet
        {0.49, 5},   // 0.01 s after: given
        {0.3, 5},    // an earlier time gives the current picture again
        {1.25, 12},
        {2.95, 29},
        {5.0, 29},   // past the end, the last picture stays
    };
    for (const Ask& ask : asks) {
        const auto picture = reader->frame(ask.time);
        ASSERT_TRUE(picture) << ask.time;
        EXPECT_EQ(frameNumber(*picture), ask.frame) << ask.time;
        EXPECT_DOUBLE_EQ(reader->lastAsked(), ask.time);
    }
    // The same decoded frame is handed out again without a new picture.
    EXPECT_EQ(reader->frame(5.0).get(), reader->frame(6.0).get());
    const auto before = reader->frame(2.0);
    reader->cancelReading();
    EXPECT_EQ(reader->frame(2.5), before);
}

TEST_F(SequentialReaderTest, PicturesAfterALongWayFromTheKeyFrameEqualThoseReadFrameByFrame) {
    // A moving picture with B-frames and one key frame: reaching a late time skips the frames no other frame
    // refers to on the way, and must still give the very picture that reading every frame gives.
    const auto clip = fixtures->make("moving-long-gop.mp4", {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=30:d=8",
                                                             "-c:v", "libx264", "-preset", "veryfast", "-g", "300",
                                                             "-bf", "3", "-pix_fmt", "yuv420p"});
    auto everyFrame = SequentialReader::open(clip, SDRComposition::make(0), 0.0, 8.0);
    std::vector<std::pair<double, Bitmap>> stepped;
    for (int i = 0; i < 240; ++i) {
        const double t = i / 30.0;
        const auto picture = everyFrame->frame(t);
        ASSERT_TRUE(picture) << t;
        if (i == 75 || i == 160 || i == 200 || i == 239) stepped.emplace_back(t, *picture);
    }
    // Opened at each time (a seek to the start and decoding from there), and one reader jumping ahead.
    auto jumping = SequentialReader::open(clip, SDRComposition::make(0), stepped.front().first, 8.0);
    for (const auto& [t, want] : stepped) {
        const auto fresh = SequentialReader::open(clip, SDRComposition::make(0), t, 8.0)->frame(t);
        ASSERT_TRUE(fresh) << t;
        EXPECT_TRUE(fresh->rgba == want.rgba) << "fresh reader at " << t;
        const auto jumped = jumping->frame(t);
        ASSERT_TRUE(jumped) << t;
        EXPECT_TRUE(jumped->rgba == want.rgba) << "reader jumping to " << t;
    }
}

TEST_F(SequentialReaderTest, AWindowInsideTheSourceStartsATenthEarlierAndEndsAtItsEnd) {
    auto reader = SequentialReader::open(fixtures->numberedFramesClip(), SDRComposition::make(0), 1.0, 1.5);
    EXPECT_DOUBLE_EQ(reader->from(), 0.9);
    EXPECT_DOUBLE_EQ(reader->to(), 1.5);
    EXPECT_EQ(frameNumber(*reader->frame(0.2)), 9);   // before the window: its first picture
    EXPECT_EQ(frameNumber(*reader->frame(1.2)), 12);
    EXPECT_EQ(frameNumber(*reader->frame(2.5)), 14);  // nothing past the window's end is read
}

TEST_F(SequentialReaderTest, CompositionsTurnCutAndStretch) {
    // Left half red, right half blue, 160 × 90.
    const auto halves = fixtures->halvesClip(0);
    struct Case {
        const char* name;
        SDRComposition composition;
        int width, height;
        bool redLeft, blueRight;  // what the left and right edges show
    };
    const std::vector<Case> cases = {
        {"natural", SDRComposition::make(0), 160, 90, true, true},
        {"turned 90", SDRComposition::make(90), 90, 160, false, false},
        {"right half stretched", SDRComposition::make(0, edit::Rect{80, 0, 80, 90}, 64, 64), 64, 64, false, true},
        {"left half", SDRComposition::make(0, edit::Rect{0, 0, 80, 90}, 40, 46), 40, 46, true, false},
        {"whole stretched", SDRComposition::make(0, std::nullopt, 320, 90), 320, 90, true, true},
        // Turned 180, the red half is on the right; keep the right third of the turned picture.
        {"turned then cut", SDRComposition::make(180, edit::Rect{110, 0, 50, 90}, 50, 90), 50, 90, true, false},
    };
    for (const Case& c : cases) {
        auto reader = SequentialReader::open(halves, c.composition, 0.2, 1.0);
        const auto picture = reader->frame(0.2);
        ASSERT_TRUE(picture) << c.name;
        EXPECT_EQ(picture->width, c.width) << c.name;
        EXPECT_EQ(picture->height, c.height) << c.name;
        const std::uint8_t* left = picture->pixel(1, picture->height / 2);
        const std::uint8_t* right = picture->pixel(picture->width - 2, picture->height / 2);
        if (c.composition.rotation % 180 == 0) {
            EXPECT_EQ(left[0] > 200 && left[2] < 60, c.redLeft) << c.name;
            EXPECT_EQ(right[2] > 200 && right[0] < 60, c.blueRight) << c.name;
        } else {
            // Turned a quarter: red on top, blue at the bottom.
            const std::uint8_t* top = picture->pixel(picture->width / 2, 1);
            const std::uint8_t* bottom = picture->pixel(picture->width / 2, picture->height - 2);
            EXPECT_GT(top[0], 200) << c.name;
            EXPECT_GT(bottom[2], 200) << c.name;
        }
    }
    EXPECT_THROW(SequentialReader::open(halves, SDRComposition::make(0, edit::Rect{500, 0, 10, 10}, 64, 64), 0, 1), MediaError);
    EXPECT_THROW(SequentialReader::open(halves, SDRComposition::make(0, std::nullopt, 1, 64), 0, 1), MediaError);
    EXPECT_THROW(SequentialReader::open(halves, SDRComposition::make(0, std::nullopt, 1e9, 64), 0, 1), MediaError);
}

TEST_F(SequentialReaderTest, OneFrameReadsAShortWindowAndNamesATimeWithoutPicture) {
    EXPECT_EQ(frameNumber(oneFrame(fixtures->numberedFramesClip(), SDRComposition::make(0), 0.0)), 0);
    EXPECT_EQ(frameNumber(oneFrame(fixtures->numberedFramesClip(), SDRComposition::make(0), 2.5)), 25);
    try {
        oneFrame(fixtures->numberedFramesClip(), SDRComposition::make(0), 40);
        ADD_FAILURE() << "a time past the end gave a picture";
    } catch (const RenderError& error) {
        EXPECT_STREQ(error.what(), "no frame at 40.0");
    }
    EXPECT_THROW(oneFrame(fixtures->randomBytes(), SDRComposition::make(0), 0), MediaError);
}

// A 96x64 testsrc2 clip at 10 fps, 1 s, tagged with `matrix` (empty: untagged) and `range`.
std::filesystem::path taggedClip(testing::MediaFixtures& fx, const std::string& name, const std::string& matrix,
                                 const std::string& format) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=96x64:r=10:d=1", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", format};
    if (!matrix.empty())
        args.insert(args.end(), {"-colorspace", matrix, "-color_primaries", matrix, "-color_trc", matrix});
    return fx.make(name, args);
}

int largestDifference(const Bitmap& a, const Bitmap& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) most = std::max(most, std::abs(a.rgba[i] - b.rgba[i]));
    return most;
}

TEST_F(SequentialReaderTest, DecodedPicturesPassOnOnlyWhenTheyAreThePictureAndConvertAsTheReaderDoes) {
    const auto bt709 = taggedClip(*fixtures, "tagged709.mp4", "bt709", "yuv420p");
    const auto untagged = taggedClip(*fixtures, "untagged.mp4", "", "yuv420p");  // small: taken as BT.601
    const auto fullRange = taggedClip(*fixtures, "full709.mp4", "bt709", "yuvj420p");
    struct Case {
        const char* what;
        std::filesystem::path file;
        SDRComposition composition;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"own size", bt709, SDRComposition::make(0, std::nullopt, 96, 64), true},
        {"another size", bt709, SDRComposition::make(0, std::nullopt, 48, 32), false},
        {"turned", bt709, SDRComposition::make(90, std::nullopt, 64, 96), false},
        {"turned half way", bt709, SDRComposition::make(180, std::nullopt, 96, 64), false},
        {"cut", bt709, SDRComposition::make(0, edit::Rect{0, 0, 48, 64}, 96, 64), false},
        {"natural size", bt709, SDRComposition::make(0), true},
        {"BT.601", untagged, SDRComposition::make(0, std::nullopt, 96, 64), false},
        {"full range", fullRange, SDRComposition::make(0, std::nullopt, 96, 64), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = SequentialReader::open(c.file, c.composition, 0.0, 1.0);
        auto converting = SequentialReader::open(c.file, c.composition, 0.0, 1.0);
        for (const double t : {0.0, 0.35, 0.7}) {
            const std::shared_ptr<const YuvFrame> decoded = reader->yuvFrame(t);
            const std::shared_ptr<const Bitmap> wanted = converting->frame(t);
            ASSERT_TRUE(wanted);
            EXPECT_EQ(static_cast<bool>(decoded), c.passes) << t;
            // Either way the reader's picture is the converting reader's, without reading again.
            const std::shared_ptr<const Bitmap> picture = reader->frame(t);
            ASSERT_TRUE(picture);
            EXPECT_EQ(largestDifference(*picture, *wanted), 0) << t;
            if (!decoded) continue;
            EXPECT_EQ(decoded->width(), wanted->width);
            EXPECT_EQ(decoded->height(), wanted->height);
            EXPECT_EQ(largestDifference(decoded->toBitmap(), *wanted), 0) << t;
            // A band of rows converted alone equals those rows of the whole picture.
            std::vector<std::uint8_t> band(static_cast<std::size_t>(wanted->width) * 4 * 20);
            decoded->toRgba(30, 50, band.data(), static_cast<std::size_t>(wanted->width) * 4);
            EXPECT_TRUE(std::equal(band.begin(), band.end(), wanted->pixel(0, 30))) << t;
        }
    }
}

}  // namespace
}  // namespace kestrune
