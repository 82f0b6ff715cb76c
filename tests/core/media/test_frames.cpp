// Generator options are given by their first fields; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>

#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/media/ImageFile.h"
#include "KestruneCore/media/MediaError.h"
#include "tests/support/core/MediaFixtures.h"

using kestrune::Bitmap;
using kestrune::FrameGenerator;
using kestrune::MediaError;
namespace ImageFile = kestrune::ImageFile;

namespace {

// The suite shares one MediaFixtures object and so one folder. Tests that write into folder() use
// file names of their own, and missing.mp4 must stay unwritten, because a later test counts on its
// absence.
class FramesTest : public ::testing::Test {
protected:
    // googletest runs this once before the first test of the suite. The FramesSharpness and
    // FramesSampleTimes tests are plain TESTs outside the fixture, so they must not use this
    // pointer.
    static void SetUpTestSuite() { fixtures = std::make_unique<kestrune::testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }
    static std::unique_ptr<kestrune::testing::MediaFixtures> fixtures;
};
// The pointer is null until SetUpTestSuite runs, so no static initialiser may use it.
std::unique_ptr<kestrune::testing::MediaFixtures> FramesTest::fixtures;

struct Colour {
    double r = 0, g = 0, b = 0;
};

// The mean colour of a rectangle of the bitmap.
Colour mean(const Bitmap& bitmap, int x0, int y0, int x1, int y1) {
    // x1 and y1 are exclusive. Alpha is not read, so a transparent pixel counts with whatever
    // colour it holds.
    Colour c;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = bitmap.pixel(x, y);
            c.r += p[0];
            c.g += p[1];
            c.b += p[2];
            ++n;
        }
    // The rectangle must hold at least one pixel: with n at 0 the division gives NaN, and the
    // comparisons made with it fail.
    c.r /= n;
    c.g /= n;
    c.b /= n;
    return c;
}

// Averages the middle half of each side, which keeps borders out and evens out compression noise.
// For a picture 80 wide that is x from 20 up to, but not including, 60.
Colour centre(const Bitmap& bitmap) {
    return mean(bitmap, bitmap.width / 4, bitmap.height / 4, bitmap.width * 3 / 4, bitmap.height * 3 / 4);
}

// Frame n of the numbered clip is luma 16 + 7n: full-range grey 7n × 255 / 219.
int frameNumber(const Bitmap& bitmap) { return static_cast<int>(std::lround(centre(bitmap).g * 219.0 / 255.0 / 7.0)); }

}  // namespace

// The clip shows ten frames a second for three seconds, so the expected frame number follows from
// the time alone. That lets one check serve all three combinations of tolerance and size.
TEST_F(FramesTest, EachTimeGetsTheFrameShownAtThatTimeInAscendingOrder) {
    // Times out of order, on and between frames, across key frames and backwards, a duplicate, and
    // times before the start and past the end, which get no frame.
    const std::vector<double> times = {2.95, 0.0, 1.05, -1.0, 0.5, 1.0, 2.0, 0.05, 1.0, 2.45, 0.99, 5.0, 0.3};
    struct Case {
        double tolerance;
        std::optional<int> maxSize;
    };
    // The same list runs with no tolerance at full size, with a tolerance as long as a whole frame
    // at a reduced size, and with a small tolerance under a large limit. None of these may change
    // which frame comes out.
    for (const Case c : {Case{0, {}}, Case{0.1, 80}, Case{1.0 / 60, 960}}) {
        SCOPED_TRACE(c.tolerance);
        FrameGenerator generator(fixtures->numberedFramesClip(), {c.tolerance, c.maxSize, 0});
        const auto images = generator.images(times);
        std::vector<double> got;
        for (const auto& image : images) {
            got.push_back(image.time);
            EXPECT_EQ(image.bitmap.width, generator.width());
            EXPECT_EQ(image.bitmap.height, generator.height());
            // floor picks the frame that is still showing: 0.99 × 10 = 9.9 gives frame 9, not the
            // nearer frame 10. The 1e-9 keeps a product that lands a hair below a whole number
            // from dropping to the frame before.
            EXPECT_EQ(frameNumber(image.bitmap), static_cast<int>(std::floor(image.time * 10 + 1e-9))) << image.time;
        }
        // Of the 13 times asked for, -1.0 and 5.0 fall away and the duplicate 1.0 stays twice,
        // which leaves 11. The comparison is exact: each image carries the time that was asked
        // for, such as 0.05, not the start of its frame.
        EXPECT_EQ(got, (std::vector<double>{0.0, 0.05, 0.3, 0.5, 0.99, 1.0, 1.0, 1.05, 2.0, 2.45, 2.95}));
    }
}

TEST_F(FramesTest, EveryFrameInShuffledOrderAndSingleFramesAtATime) {
    FrameGenerator generator(fixtures->numberedFramesClip());
    std::vector<double> times;
    // 17 and 30 have no common factor, so n * 17 % 30 visits each of 0 to 29 once: 0, 17, 4, 21
    // and so on. Adding 0.05 puts each time in the middle of its frame, away from rounding at the
    // edges.
    for (int n = 0; n < 30; ++n) times.push_back((n * 17 % 30) / 10.0 + 0.05);
    int count = 0;
    // This starts below every requested time, so the first call passes the ascending check too.
    double previous = -1;
    generator.forEachImage(times, [&](double t, Bitmap&& bitmap) {
        EXPECT_GT(t, previous);
        previous = t;
        EXPECT_EQ(frameNumber(bitmap), static_cast<int>(std::floor(t * 10))) << t;
        ++count;
    });
    // The times handed over rise strictly, so 30 calls also mean that no frame came twice.
    EXPECT_EQ(count, 30);

    // One frame at a time, backwards.
    for (const double t : {2.9, 1.4, 0.2}) EXPECT_EQ(frameNumber(generator.frame(t)), static_cast<int>(std::lround(t * 10)));
    // images() leaves out a time past the end, while frame() reports it by throwing.
    EXPECT_THROW(generator.frame(3.5), MediaError);
    EXPECT_EQ(frameNumber(generator.frame(0.0)), 0);  // still usable after a failed time
    EXPECT_TRUE(generator.images({}).empty());
}

TEST_F(FramesTest, SkippingUnseenFramesGivesTheSameFramesAsDecodingEveryOne) {
    // One key frame and three B-frames between references: most frames on the way are ones that no
    // other frame refers to.
    const std::vector<std::string> oneKey = {"-c:v", "libx264", "-preset", "veryfast", "-g", "1000", "-bf", "3",
                                             "-x264-params", "b-adapt=0:scenecut=0", "-pix_fmt", "yuv420p"};
    // source is taken by value, so the encoder options can be appended to a copy and oneKey can be
    // shared by both clips.
    auto withArgs = [](std::vector<std::string> source, const std::vector<std::string>& more) {
        source.insert(source.end(), more.begin(), more.end());
        return source;
    };
    // Frame n shows n mod 25 on its left half (luma 16 + 8 per frame) and n / 25 on its right (16 + 40 each).
    const auto numbered = fixtures->make(
        "numbered-one-key.mp4",
        withArgs({"-f", "lavfi", "-i",
                  "nullsrc=s=160x90:r=25:d=4,format=yuv420p,"
                  "geq=lum='16+if(lt(X\\,W/2)\\,8*mod(N\\,25)\\,40*floor(N/25))':cb=128:cr=128"},
                 oneKey));
    const auto moving =
        fixtures->make("moving-one-key.mp4", withArgs({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=4"}, oneKey));
    // Reads the frame number back from the two halves. Multiplying by 219 / 255 undoes the stretch
    // to full range, which has already taken off the offset of 16. Frame 80 has 5 × 8 = 40 on the
    // left and 3 × 40 = 120 on the right, so the result is 5 + 25 × 3 = 80.
    const auto number = [](const Bitmap& bitmap) {
        const int w = bitmap.width, h = bitmap.height;
        // Only the inner part of each half is averaged, so that scaling and compression at the
        // seam do not mix the two values. At 128 wide that is x from 16 to 48, and from 80 to 112
        // for the right half.
        const double left = mean(bitmap, w / 8, h / 4, w * 3 / 8, h * 3 / 4).g * 219.0 / 255.0;
        const double right = mean(bitmap, w * 5 / 8, h / 4, w * 7 / 8, h * 3 / 4).g * 219.0 / 255.0;
        return static_cast<int>(std::lround(left / 8) + 25 * std::lround(right / 40));
    };
    // The same tolerance and size limit are given to the plain generator further down. The two
    // must stay equal, or the byte comparison would measure more than the skipping.
    FrameGenerator::Options skipping{1.0 / 60, 128, 0};
    skipping.skipUnseen = true;

    // On frames, between them, out of order, a duplicate, and the last frame.
    const std::vector<double> times = {3.2, 0.2, 0.8, 1.01, 1.0, 2.33, 3.96, 2.0, 0.0, 2.0, 0.04};
    FrameGenerator generator(numbered, skipping);
    for (const auto& image : generator.images(times))
        EXPECT_EQ(number(image.bitmap), static_cast<int>(std::floor(image.time * 25 + 1e-9))) << image.time;
    // The loop above would pass on an empty or shortened list, so the count is checked as well. It
    // also walks the same generator a second time.
    EXPECT_EQ(generator.images(times).size(), times.size());
    // A walk that ends before the end of the clip, its last time twice, then the same generator again.
    const std::vector<double> early = {0.5, 2.02, 1.5, 2.02};
    const auto earlyImages = generator.images(early);
    // Both entries of 2.02 lie in frame 50 (50.5) and must each give an image, although the walk
    // has nothing left to decode after the first.
    ASSERT_EQ(earlyImages.size(), early.size());
    for (const auto& image : earlyImages)
        EXPECT_EQ(number(image.bitmap), static_cast<int>(std::floor(image.time * 25 + 1e-9))) << image.time;
    // Backwards and forwards again on the same generator, one at a time.
    for (const double t : {3.5, 0.6, 0.64, 2.9, 1.5, 3.99})
        EXPECT_EQ(number(generator.frame(t)), static_cast<int>(std::floor(t * 25 + 1e-9))) << t;

    // Pictures with motion come out byte for byte as a plain decode gives them.
    FrameGenerator plain(moving, {1.0 / 60, 128, 0});
    // Both generators read the same clip and differ only in skipUnseen, so a difference in the
    // pixels can come only from the skipping.
    FrameGenerator skipper(moving, skipping);
    const auto expected = plain.images(times);
    const auto got = skipper.images(times);
    // A mismatch stops the test here, because the loop indexes expected with positions taken from
    // got.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].time, expected[i].time);
        // Comparing inside EXPECT_TRUE makes a failure print the time instead of two whole pixel
        // buffers.
        EXPECT_TRUE(got[i].bitmap.rgba == expected[i].bitmap.rgba) << got[i].time;
    }
}

// An exception thrown by the callback has to leave forEachImage with its own type, not wrapped
// into a MediaError.
TEST_F(FramesTest, AnErrorOfTheBodyEndsTheWalk) {
    FrameGenerator generator(fixtures->numberedFramesClip());
    int calls = 0;
    EXPECT_THROW(generator.forEachImage({0.0, 1.0, 2.0},
                                        [&](double, Bitmap&&) {
                                            ++calls;
                                            throw std::runtime_error("stop");
                                        }),
                 std::runtime_error);
    // Three times were asked for. A count of one shows that the walk did not go on to the next
    // time after the throw.
    EXPECT_EQ(calls, 1);
}

// The size limit applies to the picture as it is shown, with its pixels made square and its turns
// applied. The wide-pixel clip shows at 320 × 90; a limit of 160 halves it to 160 × 45, and the
// turn by 90 makes it 45 × 160.
TEST_F(FramesTest, PicturesAreShownUprightWithSquarePixelsAndFitTheMaximumSize) {
    struct Case {
        std::filesystem::path file;
        std::optional<int> maxSize;
        int rotation;
        int width, height;
    };
    const Case cases[] = {
        {fixtures->clipWithStereoAudio(), {}, 0, 320, 180},
        {fixtures->clipWithStereoAudio(), 100, 0, 100, 56},   // 56.25
        {fixtures->clipWithStereoAudio(), 40, 0, 40, 23},     // 22.5, rounded half away from zero
        {fixtures->clipWithStereoAudio(), 400, 0, 320, 180},  // never enlarged
        {fixtures->clipWithStereoAudio(), 2, 0, 2, 2},        // no side below 2
        {fixtures->clipWithStereoAudio(), {}, 270, 180, 320},
        {fixtures->clipWithStereoAudio(), {}, -90, 180, 320},
        {fixtures->clipWithStereoAudio(), {}, 180, 320, 180},
        {fixtures->clipWithStereoAudio(), {}, 45, 320, 180},  // not a quarter turn: as it is
        {fixtures->rotatedClip(90), {}, 0, 180, 320},         // a portrait phone clip comes out portrait
        {fixtures->rotatedClip(90), 100, 0, 56, 100},
        {fixtures->rotatedClip(270), {}, 90, 320, 180},       // the extra turn adds to the track's
        {fixtures->widePixelsClip(), {}, 0, 320, 90},
        {fixtures->widePixelsClip(), 160, 90, 45, 160},
    };
    for (const auto& c : cases) {
        // Several cases use the same file, so the trace adds the rotation and the limit. A 0
        // stands for no limit.
        SCOPED_TRACE(c.file.filename().string() + " " + std::to_string(c.rotation) + " " +
                     std::to_string(c.maxSize.value_or(0)));
        FrameGenerator generator(c.file, {0.1, c.maxSize, c.rotation});
        EXPECT_EQ(generator.width(), c.width);
        EXPECT_EQ(generator.height(), c.height);
        const Bitmap bitmap = generator.frame(0.5);
        EXPECT_EQ(bitmap.width, c.width);
        EXPECT_EQ(bitmap.height, c.height);
        // The buffer holds four bytes per pixel without padding between rows. The cast comes
        // first, so the multiplication runs in size_t rather than int.
        EXPECT_EQ(bitmap.rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
    }
}

TEST_F(FramesTest, TheTurnIsClockwise) {
    // The clip's left half is red, its right half blue. Which colour ends up where shows the direction.
    struct Case {
        // track is the rotation stored in the clip, extra the turn asked of the generator. They
        // add up: 90 + 90 turns the red half from the left to the right, so blue is on the left.
        int track, extra;
        const char* top;  // "red" top / "blue" top for portrait; for landscape "left" colour
    };
    const Case cases[] = {
        {0, 0, "red-left"}, {90, 0, "red-top"}, {270, 0, "blue-top"}, {180, 0, "blue-left"},
        {0, 90, "red-top"}, {90, 90, "blue-left"}, {270, 90, "red-left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.track) + "+" + std::to_string(c.extra));
        FrameGenerator generator(fixtures->halvesClip(c.track), {0, {}, c.extra});
        const Bitmap b = generator.frame(0.5);
        const std::string where = c.top;
        Colour first, second;
        // The suffix chooses both the expected orientation and the way the picture is cut, top and
        // bottom or left and right.
        if (where.ends_with("top")) {
            ASSERT_EQ(b.width, 90);
            ASSERT_EQ(b.height, 160);
            // A margin of 10 pixels stays out on each side of the seam, where the colours blend.
            // At a height of 160 the two samples cover rows 10 to 69 and 90 to 149.
            first = mean(b, 0, 10, b.width, b.height / 2 - 10);
            second = mean(b, 0, b.height / 2 + 10, b.width, b.height - 10);
        } else {
            ASSERT_EQ(b.width, 160);
            ASSERT_EQ(b.height, 90);
            first = mean(b, 10, 0, b.width / 2 - 10, b.height);
            second = mean(b, b.width / 2 + 10, 0, b.width - 10, b.height);
        }
        // The label names the colour of the first half, top or left. When that is blue the
        // references swap, so the same four checks fit every case.
        const bool redFirst = where.starts_with("red");
        const Colour& red = redFirst ? first : second;
        const Colour& blue = redFirst ? second : first;
        // Wide thresholds are enough to tell red from blue, and they leave room for the rounding
        // of colour conversion and lossy coding.
        EXPECT_GT(red.r, 200);
        EXPECT_LT(red.b, 60);
        EXPECT_GT(blue.b, 200);
        EXPECT_LT(blue.r, 60);
    }
}

// The checks set bounds and an order rather than exact values, so the tone curve may change as
// long as greys stay neutral, keep their order and do not clip early.
TEST_F(FramesTest, HDRFramesAreToneMappedToPlausibleStandardRange) {
    for (const auto& file : {fixtures->pqGreyBandsClip(), fixtures->hlgGreyBandsClip()}) {
        SCOPED_TRACE(file.filename().string());
        // Each clip is rendered at its own size and again under a limit of 64, so that tone
        // mapping is checked with and without a size limit.
        for (const std::optional<int> maxSize : {std::optional<int>{}, std::optional<int>{64}}) {
            FrameGenerator generator(file, {0.1, maxSize, 0});
            const Bitmap b = generator.frame(0.1);
            const int band = b.width / 4;
            std::vector<Colour> bands;
            // Only the middle half of each band is averaged, clear of its neighbours. With bands
            // 16 wide, the second one is sampled from x = 20 up to 28.
            for (int i = 0; i < 4; ++i) bands.push_back(mean(b, i * band + band / 4, 0, (i + 1) * band - band / 4, b.height));
            for (const Colour& c : bands) {
                // Grey stays grey.
                EXPECT_NEAR(c.r, c.g, 6);
                EXPECT_NEAR(c.b, c.g, 6);
            }
            // Darkest band dark, the second a mid grey rather than clipped white, brighter bands brighter.
            EXPECT_LT(bands[0].g, 100);
            // The limits on both sides catch a picture that is far too dark as well as one whose
            // mid greys wash out to white.
            EXPECT_GT(bands[1].g, 80);
            EXPECT_LT(bands[1].g, 215);
            EXPECT_GT(bands[1].g, bands[0].g + 20);
            EXPECT_GT(bands[2].g, bands[1].g + 10);
            // The brightest two bands may come out equal, since highlights can be compressed into
            // the same value. The earlier bands must differ by a clear step.
            EXPECT_GE(bands[3].g, bands[2].g);
            EXPECT_LT(bands[2].g, 250);
        }
    }
}

TEST_F(FramesTest, FilesWithoutFramesFailClearly) {
    const std::filesystem::path files[] = {
        fixtures->randomBytes(), fixtures->emptyFile(), fixtures->audioOnlyM4A(), fixtures->folder() / "missing.mp4",
        fixtures->truncatedClip(),
    };
    // The error must come from the constructor, before any frame is asked for.
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_THROW(FrameGenerator{file}, MediaError);
    }
    // The clip itself is readable here, so only the options can cause the error: a negative
    // tolerance, and below it a maximum size of 1, which is under the smallest side of 2.
    EXPECT_THROW(FrameGenerator(fixtures->clipWithoutAudio(), {-1, {}, 0}), MediaError);
    EXPECT_THROW(FrameGenerator(fixtures->clipWithoutAudio(), {0, 1, 0}), MediaError);

    // A clip whose second half is missing still gives its first frames, and no frame from its lost half.
    try {
        // Two outcomes pass: a MediaError from the constructor or from images(), or pictures of
        // the full width. An exception of another type escapes the catch and fails the test.
        FrameGenerator generator(fixtures->truncatedIndexedClip());
        const auto images = generator.images({0.1, 0.9});
        for (const auto& image : images) EXPECT_EQ(image.bitmap.width, 320);
    } catch (const MediaError&) {
        // Refusing the file as a whole is as good.
    }
}

namespace {

// A picture with smooth gradients, odd-sized, partly transparent.
Bitmap testPicture(int width, int height, bool transparentCorner) {
    // width and height must be at least 2, because the gradients divide by width - 1 and height -
    // 1.
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            // Dividing by width - 1 makes the last column reach exactly 255. At a width of 101, x
            // = 50 gives 12750 / 100 = 127 and x = 100 gives 255.
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = 128;
            // Transparent pixels keep their colour, with blue at 128. A writer that ignored alpha
            // would therefore show up as a bluish corner instead of a black one.
            p[3] = transparentCorner && x < 10 && y < 10 ? 0 : 255;
        }
    return b;
}

// Gives the average difference per colour value on the scale of 0 to 255, leaving alpha out. Both
// pictures must have the same size, since the length of a also bounds the reads from b; callers
// check the dimensions first.
double meanDifference(const Bitmap& a, const Bitmap& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c) sum += std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c]));
    // Each four bytes hold three colour values: 101 × 57 pixels make 5757 × 3 = 17271 values to
    // divide by.
    return sum / (a.rgba.size() / 4 * 3);
}

}  // namespace

TEST_F(FramesTest, JPEGAndPNGFilesDecodeBackToTheSamePicture) {
    // Odd sides show whether a codec or the reader rounds sizes to even numbers, as 4:2:0 video
    // often requires.
    const Bitmap picture = testPicture(101, 57, false);
    const auto png = fixtures->folder() / "picture.png";
    const auto jpeg = fixtures->folder() / "picture.jpg";
    ImageFile::writePNG(picture, png);
    ImageFile::writeJPEG(picture, jpeg, 0.7);

    // A still picture opens through the same FrameGenerator as a clip, with its one frame at time
    // 0.
    const Bitmap fromPNG = FrameGenerator(png).frame(0);
    ASSERT_EQ(fromPNG.width, 101);
    ASSERT_EQ(fromPNG.height, 57);
    // PNG is lossless, so the whole buffer has to match, alpha included. The JPEG below only has
    // to come close.
    EXPECT_EQ(fromPNG.rgba, picture.rgba);

    const Bitmap fromJPEG = FrameGenerator(jpeg).frame(0);
    ASSERT_EQ(fromJPEG.width, 101);
    ASSERT_EQ(fromJPEG.height, 57);
    EXPECT_LT(meanDifference(fromJPEG, picture), 4.0);

    // The bytes are what they say they are.
    const auto png8 = ImageFile::encodePNG(picture);
    const auto jpg8 = ImageFile::encodeJPEG(picture, 0.7);
    // The sizes are asserted before the bytes are indexed. What follows are the opening bytes of
    // the PNG signature and the JPEG start marker.
    ASSERT_GT(png8.size(), 8u);
    EXPECT_EQ(png8[1], 'P');
    EXPECT_EQ(png8[0], 0x89);
    ASSERT_GT(jpg8.size(), 3u);
    EXPECT_EQ(jpg8[0], 0xff);
    EXPECT_EQ(jpg8[1], 0xd8);
    // The file on disk is as long as the encoding of the same picture at the same quality, so the
    // writer adds and drops nothing.
    EXPECT_EQ(std::filesystem::file_size(jpeg), jpg8.size());
}

TEST_F(FramesTest, JPEGQualityAndTransparency) {
    Bitmap noisy = testPicture(160, 90, false);
    // The multiplication scatters the pixel offset and the cast keeps bits 24 to 31 of the
    // product, which gives repeatable noise in the blue channel. A smooth gradient alone would
    // leave little detail for the quality setting to act on.
    for (std::size_t i = 0; i < noisy.rgba.size(); i += 4) noisy.rgba[i + 2] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    const std::size_t low = ImageFile::encodeJPEG(noisy, 0.2).size();
    const std::size_t mid = ImageFile::encodeJPEG(noisy, 0.7).size();
    const std::size_t high = ImageFile::encodeJPEG(noisy, 1.0).size();
    EXPECT_LT(low, mid);
    EXPECT_LT(mid, high);
    EXPECT_EQ(ImageFile::encodeJPEG(noisy, 7.0), ImageFile::encodeJPEG(noisy, 1.0));  // clamped
    // NaN compares with nothing, so it has no place in a range to be clamped to and has to be
    // refused instead.
    EXPECT_THROW(ImageFile::encodeJPEG(noisy, std::nan("")), MediaError);

    // JPEG has no alpha: a transparent corner is black; PNG keeps it.
    const Bitmap corner = testPicture(64, 48, true);
    const auto jpeg = fixtures->folder() / "corner.jpg";
    const auto png = fixtures->folder() / "corner.png";
    ImageFile::writeJPEG(corner, jpeg, 0.9);
    ImageFile::writePNG(corner, png);
    // The transparent corner is 10 × 10 pixels. Columns and rows 1 to 6 stay three pixels inside
    // its edge, where compression would mix in the opaque surroundings.
    const Colour black = mean(FrameGenerator(jpeg).frame(0), 1, 1, 7, 7);
    // This is the sum of three channels, about 10 each. Blue alone would add 128 if the alpha were
    // ignored.
    EXPECT_LT(black.r + black.g + black.b, 30);
    // Both temporaries live until the end of the full expression, so the pointer from pixel() is
    // still valid when the alpha is read.
    EXPECT_EQ(FrameGenerator(png).frame(0).pixel(2, 2)[3], 0);
}

TEST_F(FramesTest, ImageWritersReplaceFilesAndFailWithoutLeavingAny) {
    const Bitmap small = testPicture(16, 16, false);
    const auto file = fixtures->folder() / "replaced.png";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the PNG replaces it.
    std::ofstream(file) << "old";
    ImageFile::writePNG(small, file);
    EXPECT_EQ(FrameGenerator(file).frame(0).width, 16);

    const auto missingFolder = fixtures->folder() / "no-such-folder" / "x.jpg";
    EXPECT_THROW(ImageFile::writeJPEG(small, missingFolder, 0.7), MediaError);
    // The writer must not create the missing folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(missingFolder.parent_path()));

    const auto empty = fixtures->folder() / "empty.png";
    EXPECT_THROW(ImageFile::writePNG(Bitmap{}, empty), MediaError);
    Bitmap wrong(4, 4);
    // A 4 × 4 picture needs 64 bytes. With 3 the buffer no longer fits the dimensions, and the
    // encoder has to notice before reading past its end.
    wrong.rgba.resize(3);
    EXPECT_THROW(ImageFile::writeJPEG(wrong, empty, 0.5), MediaError);
    EXPECT_FALSE(std::filesystem::exists(empty));
    // This scan comes last, so it covers the successful replacement as well as the failed writes:
    // none may leave a name containing .part- behind.
    for (const auto& entry : std::filesystem::directory_iterator(fixtures->folder()))
        EXPECT_EQ(entry.path().string().find(".part-"), std::string::npos) << entry.path();
}

// The shared picture tools on top of the generator.
namespace Frames = kestrune::Frames;

TEST_F(FramesTest, ASingleFrameFitsItsLongerSideIntoTheMaximumSize) {
    const auto wide = fixtures->make("wide1080.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=10:duration=0.3",
                                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // At 400 × 4 a limit of 100 would make the short side 1 pixel, which is what the lower bound
    // of 2 is for.
    const auto narrow = fixtures->make("narrow.mp4", {"-f", "lavfi", "-i", "color=c=gray:size=400x4:rate=10:duration=0.3",
                                                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"});
    struct Case {
        std::filesystem::path file;
        std::optional<int> maxSize;
        int rotation;
        int width, height;
    };
    const std::vector<Case> cases = {
        {wide, 360, 0, 360, 203},    // 1080 × 360 ÷ 1920 = 202.5, half away from zero
        {wide, std::nullopt, 0, 1920, 1080},
        {wide, 1920, 0, 1920, 1080},  // never enlarged
        {wide, 360, 90, 203, 360},
        {narrow, 100, 0, 100, 2},     // a side never falls below 2
    };
    // Frames::frame opens the file and returns one picture in a single call, so each case starts
    // from a fresh read.
    for (const Case& c : cases) {
        const Bitmap picture = Frames::frame(c.file, 0.1, c.maxSize, c.rotation);
        EXPECT_EQ(picture.width, c.width) << c.file << " " << c.maxSize.value_or(0);
        EXPECT_EQ(picture.height, c.height) << c.file << " " << c.maxSize.value_or(0);
    }
    EXPECT_THROW(Frames::frame(fixtures->randomBytes(), 0, 360), MediaError);
    // EXPECT_THROW cannot look at the message, so the error is caught by hand. A file that cannot
    // be read gives a MediaError, whereas a readable clip without a frame at 60 s gives a
    // RenderError with this fixed text.
    try {
        Frames::frame(fixtures->numberedFramesClip(), 60, 360);
        ADD_FAILURE() << "a time far past the end gave a frame";
    } catch (const kestrune::RenderError& error) {
        EXPECT_STREQ(error.what(), "frame render failed");
    }
}

TEST_F(FramesTest, FrameListsComeInAscendingTimeAndSkipWhatCannotBeDecoded) {
    // One generator serves both calls, so the empty list must leave it usable for the next one.
    auto generator = Frames::generator(fixtures->numberedFramesClip(), 0.01, 64);
    EXPECT_TRUE(Frames::images(generator, {}).empty());
    const auto pictures = Frames::images(generator, {2.05, 0.55, 40.0, 1.05});
    // 40.0 lies past the end of the clip and is dropped without an error, which leaves three. The
    // assertion guards the indexing below.
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_DOUBLE_EQ(pictures[0].time, 0.55);
    EXPECT_DOUBLE_EQ(pictures[2].time, 2.05);
    // The content is checked as well as the time: 0.55 falls in frame 5 and 2.05 in frame 20.
    EXPECT_EQ(frameNumber(pictures[0].bitmap), 5);
    EXPECT_EQ(frameNumber(pictures[2].bitmap), 20);
}

TEST(FramesSharpness, ScoresTheLaplacianOfAnAreaAveragedGreyCopy) {
    // Stripes two pixels wide at 640 wide become single-pixel stripes of 0 and 255 on the 320-wide copy:
    // the Laplacian is ±510 everywhere inside the border, so the variance is 510².
    Bitmap stripes(640, 480);
    for (int y = 0; y < stripes.height; ++y)
        for (int x = 0; x < stripes.width; ++x) {
            std::uint8_t* p = stripes.pixel(x, y);
            // Columns 0 and 1 are black, 2 and 3 white, and so on. Halving the width averages
            // pairs of equal columns, so the stripes stay at exactly 0 and 255.
            const std::uint8_t v = (x / 2) % 2 ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    // A black column between two white ones gives 255 + 255 - 0 = 510, a white one between black
    // ones -510. Both occur equally often, so the mean is 0 and the variance 510² = 260100.
    EXPECT_NEAR(Frames::sharpness(stripes), 510.0 * 510.0, 1e-6);
    // Transparent pixels count as black.
    Bitmap clear = stripes;
    // Only alpha changes and the stripes stay in the colour bytes, so a score of 0 shows that
    // alpha is taken into account.
    for (std::size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
    EXPECT_EQ(Frames::sharpness(clear), 0);
    Bitmap flat(640, 480);
    std::fill(flat.rgba.begin(), flat.rgba.end(), 200);
    EXPECT_EQ(Frames::sharpness(flat), 0);
    // Two rows have no inner row with a neighbour above and below, so there is nothing to score
    // and the result is 0.
    EXPECT_EQ(Frames::sharpness(Bitmap(960, 8)), 0);  // 320 × 2 after scaling
    EXPECT_EQ(Frames::sharpness(Bitmap()), 0);
    // A picture narrower than the copy is stretched, not refused.
    Bitmap small(160, 120);
    // The stripes are one pixel wide here, since this picture is enlarged to the width of the copy
    // instead of averaged down.
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) {
            std::uint8_t* p = small.pixel(x, y);
            p[0] = p[1] = p[2] = x % 2 ? 255 : 0;
            p[3] = 255;
        }
    EXPECT_GT(Frames::sharpness(small), 0);
}

TEST(FramesSampleTimes, EvenStepsNoShorterThanTheMinimum) {
    struct Case {
        double from, to;
        int count;
        double minStep;
        std::vector<double> times;
    };
    // 10 s in 100 steps would be 0.1 s apart. The minimum of 0.5 wins, which leaves 20 times from
    // 0 to 9.5.
    std::vector<double> halfSteps;
    for (int i = 0; i < 20; ++i) halfSteps.push_back(i * 0.5);
    // The step is the range divided by the count, or minStep if that is longer, and the end itself
    // is left out: 10 / 4 = 2.5 gives 0 to 7.5. An empty or reversed range gives no times.
    const std::vector<Case> cases = {
        {0, 10, 4, 0.5, {0, 2.5, 5, 7.5}},
        {0, 10, 100, 0.5, halfSteps},
        {10, 10, 4, 0.5, {}},
        {10, 0, 4, 0.5, {}},
        {0, 1, 0, 0, {0}},  // a count below one counts as one
    };
    for (const Case& c : cases) {
        const auto times = Frames::sampleTimes(c.from, c.to, c.count, c.minStep);
        // A wrong count ends the test before the loop can index past the expected times.
        ASSERT_EQ(times.size(), c.times.size()) << c.from << ".." << c.to << " count " << c.count;
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-12);
    }
}
