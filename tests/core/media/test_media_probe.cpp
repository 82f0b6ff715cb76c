/*
 * Checks what probing a media file reports and how it fails. The fixture tests run
 * MediaProbe::probe on generated files and compare the whole MediaInfo and the duration, or
 * inspect the MediaError that comes back. Two plain tests need no files: they feed fixed numbers
 * to the helpers that turn a codec code into text and a display matrix into degrees. The generated
 * files belong to one object shared by the fixture tests.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaProbe.h"
#include "tests/support/core/MediaFixtures.h"

using kestrune::MediaError;
using kestrune::MediaInfo;
namespace MediaProbe = kestrune::MediaProbe;

namespace {

class MediaProbeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = std::make_unique<kestrune::testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }
    static std::unique_ptr<kestrune::testing::MediaFixtures> fixtures;
};
std::unique_ptr<kestrune::testing::MediaFixtures> MediaProbeTest::fixtures;

}  // namespace

TEST_F(MediaProbeTest, ReportsTheFactsOfEachKindOfFile) {
    struct Case {
        std::filesystem::path file;
        MediaInfo media;
        double duration;
    };
    // Files without a picture track expect zeros and the codec "none" rather than an error. The
    // WAV expects 0 channels although it has sound, because channels are counted from AAC tracks.
    const Case cases[] = {
        {fixtures->clipWithStereoAudio(), {320, 180, 30, false, 0, "avc1", 2}, 1.0},
        {fixtures->clipWithoutAudio(), {160, 120, 25, false, 0, "avc1", 0}, 1.0},
        // The display matrix turns a 320x180 picture upright: the size is the one shown.
        {fixtures->rotatedClip(90), {180, 320, 30, false, 90, "avc1", 0}, 1.0},
        {fixtures->rotatedClip(270), {180, 320, 30, false, 270, "avc1", 0}, 1.0},
        {fixtures->hdrPQClip(), {320, 180, 30, true, 0, "hvc1", 0}, 0.5},
        {fixtures->hdrHLGClip(), {320, 180, 30, true, 0, "avc1", 0}, 0.5},
        {fixtures->ntscClip(), {160, 90, 29.97, false, 0, "avc1", 0}, 1.0},
        {fixtures->audioOnlyM4A(), {0, 0, 0, false, 0, "none", 1}, 1.0},
        // Channels come from the AAC track, not from the PCM track before it.
        {fixtures->pcmThenAACMovie(), {0, 0, 0, false, 0, "none", 2}, 1.0},
        {fixtures->pcmWAV(), {0, 0, 0, false, 0, "none", 0}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const MediaProbe::Result result = MediaProbe::probe(c.file);
        EXPECT_EQ(result.media, c.media);
        // The tolerance allows for tracks that end on a whole audio or video frame rather than
        // exactly on the requested length.
        EXPECT_NEAR(result.duration, c.duration, 0.06);
    }
}

TEST_F(MediaProbeTest, FilesThatAreNotMediaFailWithAClearError) {
    const std::filesystem::path files[] = {
        fixtures->folder() / "missing.mp4", fixtures->randomBytes(), fixtures->truncatedClip(),
        fixtures->emptyFile(), fixtures->folder(),
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        // The error is caught by hand because its contents are checked: the exact path in file(),
        // some description, and the file name in what().
        try {
            MediaProbe::probe(file);
            ADD_FAILURE() << "no error";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.file(), file);
            EXPECT_FALSE(e.description().empty());
            EXPECT_NE(std::string(e.what()).find(file.filename().string()), std::string::npos) << e.what();
        }
    }
}

TEST(MediaProbe, FourCharacterCodesReadAsTextOrElseAsTheirNumber) {
    struct Case {
        std::uint32_t code;
        std::string text;
    };
    // All four bytes must be printable for the code to read as text, and a trailing space is kept.
    // The large number is 0x80766331 read as unsigned; as a signed value it would be negative.
    const Case cases[] = {
        {0x61766331, "avc1"},
        {0x68766331, "hvc1"},
        {0x61616320, "aac "},
        {0x80766331, "2155242289"},  // a byte above 127
        {0x00000001, "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaProbe::fourCharacterCode(c.code), c.text) << c.code;
}

TEST(MediaProbe, RotationIsClockwiseFromTheMatrixInWholeDegrees) {
    // Matrix entries are 16.16 fixed point, so 65536 stands for 1.0 and 46341 for about 0.7071,
    // the sine and cosine of 45 degrees.
    constexpr std::int32_t one = 65536;
    struct Case {
        std::int32_t a, b, c, d;
        std::int64_t degrees;
    };
    const Case cases[] = {
        {one, 0, 0, one, 0},
        {0, one, -one, 0, 90},    // a phone held upright
        {0, -one, one, 0, 270},   // turned by -90 degrees
        {-one, 0, 0, -one, 180},
        {46341, 46341, -46341, 46341, 45},
        {2 * one, 0, 0, 2 * one, 0},  // a scale alone
        {0, 0, 0, 0, 0},               // no rotation part
    };
    for (const auto& c : cases) {
        // The four rotation entries sit at positions 0, 1, 3 and 4 of the row-by-row matrix. The
        // last entry is 1.0 in 2.30 fixed point.
        const std::int32_t matrix[9] = {c.a, c.b, 0, c.c, c.d, 0, 0, 0, 1 << 30};
        EXPECT_EQ(MediaProbe::clockwiseRotation(matrix), c.degrees) << c.a << " " << c.b;
    }
}
