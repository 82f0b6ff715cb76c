/*
 * Makes small proxy videos from fixture clips and checks the results by reading them back: the
 * probe gives size, rate and codec, the frame generator gives pixels, and the audio decoder gives
 * sound. The size rule is tested alone with a table of cases, without making a file. The other
 * tests share one set of fixtures and one output folder, and use different target names so that
 * they don't disturb one another. Failing runs start with an old file at the target, so they show
 * that it goes too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaProbe.h"
#include "KestruneCore/media/ProxyMaker.h"
#include "tests/support/core/MediaFixtures.h"

using kestrune::Bitmap;
using kestrune::FrameGenerator;
using kestrune::MediaError;
using kestrune::MediaInfo;
namespace MediaProbe = kestrune::MediaProbe;
namespace ProxyMaker = kestrune::ProxyMaker;
using Preset = kestrune::ProxyMaker::Preset;

namespace {

// The fixtures are made once before the first test of the suite and released after the last, so a
// test must leave the shared clips as it found them.
class ProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = std::make_unique<kestrune::testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }
    static std::unique_ptr<kestrune::testing::MediaFixtures> fixtures;

    // Creating a folder that already exists is no error, so tests can call this in any order.
    static std::filesystem::path proxies() {
        const auto folder = fixtures->folder() / "proxies";
        std::filesystem::create_directories(folder);
        return folder;
    }
};
std::unique_ptr<kestrune::testing::MediaFixtures> ProxyTest::fixtures;

// The mean over a half-open rectangle evens out compression noise. x1 and y1 lie outside it, and
// it must not be empty, or the division is by zero.
double meanGreen(const Bitmap& b, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += b.pixel(x, y)[1];
    return sum / ((x1 - x0) * (y1 - y0));
}

// Looks at the whole shared folder, not one target, so a partial file left by an earlier test
// fails here too. Subfolders are not searched.
void expectNoPartialFiles(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

}  // namespace

TEST(ProxySize, FitsThePresetWhicheverWayThePictureStands) {
    struct Case {
        Preset preset;
        double width, height;
        ProxyMaker::Size size;
    };
    // The box turns with the picture, and the smaller of the two ratios decides. For 4000x1000
    // these are 1280/4000 = 0.32 and 720/1000 = 0.72, so the result is 1280x320. Odd sides go down
    // to even ones, but never below 2.
    const Case cases[] = {
        {Preset::preset1280x720, 1920, 1080, {1280, 720}},
        {Preset::preset1280x720, 1080, 1920, {720, 1280}},
        {Preset::preset1280x720, 3840, 2160, {1280, 720}},
        {Preset::preset1280x720, 1000, 1000, {720, 720}},
        {Preset::preset1280x720, 4000, 1000, {1280, 320}},
        {Preset::preset1280x720, 1440, 1080, {960, 720}},
        {Preset::preset1280x720, 320, 180, {320, 180}},  // never enlarged
        {Preset::preset1280x720, 321, 181, {320, 180}},  // even sides
        {Preset::preset1280x720, 1, 1, {2, 2}},
        {Preset::highestQuality, 3840, 2160, {3840, 2160}},
        {Preset::highestQuality, 1081, 1921, {1080, 1920}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProxyMaker::proxySize(c.preset, c.width, c.height), c.size) << c.width << "x" << c.height;
}

TEST_F(ProxyTest, AProxyIsH264AndAACOfTheWholeClipWithProgressToTheEnd) {
    const auto target = proxies() / "two.mp4";
    std::vector<double> fractions;
    ProxyMaker::make(fixtures->twoSecondClip(), target, Preset::preset1280x720, 0,
                     [&](double f) { fractions.push_back(f); });

    const MediaProbe::Result probed = MediaProbe::probe(target);
    EXPECT_EQ(probed.media, (MediaInfo{320, 180, 30, false, 0, "avc1", 2}));
    EXPECT_NEAR(probed.duration, 2.0, 0.1);
    // Stops the test here when nothing was reported, because back() on an empty vector is
    // undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        EXPECT_GE(fractions[i], 0.0);
        EXPECT_LE(fractions[i], 1.0);
        // Equal neighbours are allowed, a step back is not. The first entry is skipped because i -
        // 1 would wrap around.
        if (i > 0) {
            EXPECT_GE(fractions[i], fractions[i - 1]);
        }
    }

    // The sound came along: two seconds of a 440 Hz sine.
    const kestrune::MonoAudio audio = kestrune::AudioDecoder::decode(target, 16000);
    EXPECT_NEAR(audio.duration(), 2.0, 0.1);
    double energy = 0;
    for (const float s : audio.samples) energy += double(s) * s;
    // Root mean square: silence gives 0, and a sine passes once its amplitude is above about 0.07
    // (0.05 times the square root of 2).
    EXPECT_GT(std::sqrt(energy / audio.samples.size()), 0.05);
    expectNoPartialFiles(target.parent_path());
}

TEST_F(ProxyTest, TimesAreKeptSoEachFrameStaysAtItsTime) {
    const auto target = proxies() / "numbered.mp4";
    ProxyMaker::make(fixtures->numberedFramesClip(), target, Preset::highestQuality, 0);
    EXPECT_EQ(MediaProbe::probe(target).media, (MediaInfo{160, 90, 10, false, 0, "avc1", 0}));
    // Every frame: the pictures are scaled side by side and must reach the encoder in their order.
    std::vector<double> times;
    // Asks for the middle of each tenth of a second, away from frame borders. Frame 7 is asked for
    // at 0.75, and 7.5 cut to a whole number is 7 again.
    for (int frame = 0; frame < 30; ++frame) times.push_back(0.05 + frame * 0.1);
    FrameGenerator generator(target);
    for (const auto& image : generator.images(times)) {
        // Turns the 0 to 255 green back into the 219 steps of video-range luma, 7 of which stand
        // for one frame number. A mean of 81.5 gives 70, so frame 10; rounding absorbs errors of
        // up to about 4 in the green.
        const int number = static_cast<int>(std::lround(meanGreen(image.bitmap, 40, 20, 120, 70) * 219.0 / 255.0 / 7.0));
        EXPECT_EQ(number, static_cast<int>(image.time * 10)) << image.time;
    }
}

// A progress report that throws ends the proxy at once with its own exception, while pictures are still
// being scaled and encoded, and leaves no file behind.
TEST_F(ProxyTest, AnExceptionOfTheProgressEndsTheProxyAndLeavesNoFile) {
    // A type unrelated to any other exception, so the test passes only if it comes through
    // unwrapped.
    struct Stopped {};
    // 600 large pictures, so that much work is still ahead when the first report throws.
    const auto source = fixtures->make(
        "long-portrait.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30:duration=20", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const auto target = proxies() / "stopped.mp4";
    std::ofstream(target) << "an old proxy";
    int reports = 0;
    EXPECT_THROW(ProxyMaker::make(source, target, Preset::preset1280x720, 0,
                                  [&](double f) {
                                      ++reports;
                                      // If the first report were already 1.0, nothing would be
                                      // thrown and the test would fail.
                                      if (f < 1.0) throw Stopped{};
                                  }),
                 Stopped);
    // No further report may follow the one that threw.
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(std::filesystem::exists(target));
    expectNoPartialFiles(target.parent_path());
}

TEST_F(ProxyTest, TheProxyIsUprightAndTurnedByTheExtraRotation) {
    const auto portrait = proxies() / "portrait.mp4";
    ProxyMaker::make(fixtures->rotatedClip(90), portrait, Preset::preset1280x720, 0);
    // The turn is in the pictures now, not in a display matrix.
    EXPECT_EQ(MediaProbe::probe(portrait).media, (MediaInfo{180, 320, 30, false, 0, "avc1", 0}));

    const auto turned = proxies() / "turned.mp4";
    ProxyMaker::make(fixtures->halvesClip(0), turned, Preset::preset1280x720, 90);
    const Bitmap b = FrameGenerator(turned).frame(0.5);
    // The pixels read below lie inside the picture only at this size, so a wrong one ends the
    // test.
    ASSERT_EQ(b.width, 90);
    ASSERT_EQ(b.height, 160);
    // Red was on the left: a clockwise turn puts it on top.
    EXPECT_GT(b.pixel(45, 20)[0], 200);
    EXPECT_LT(b.pixel(45, 20)[2], 60);
    EXPECT_GT(b.pixel(45, 140)[2], 200);
}

TEST_F(ProxyTest, HDRClipsBecomeStandardRangeProxies) {
    const auto target = proxies() / "pq.mp4";
    ProxyMaker::make(fixtures->pqGreyBandsClip(), target, Preset::highestQuality, 0);
    EXPECT_EQ(MediaProbe::probe(target).media, (MediaInfo{160, 90, 10, false, 0, "avc1", 0}));
    const Bitmap b = FrameGenerator(target).frame(0.1);
    // Each rectangle stays inside its band, clear of the edges where scaling and compression mix
    // neighbours. The preset keeps 160x90, so the columns still match the source.
    const double dark = meanGreen(b, 10, 10, 30, 80), mid = meanGreen(b, 50, 10, 70, 80), bright = meanGreen(b, 90, 10, 110, 80);
    EXPECT_LT(dark, 100);
    EXPECT_GT(mid, 80);
    EXPECT_LT(mid, 215);  // a mid grey, not white
    EXPECT_GT(bright, mid);
}

TEST_F(ProxyTest, AnEarlierProxyIsReplaced) {
    const auto target = proxies() / "again.mp4";
    std::ofstream(target) << "an old, broken proxy";
    // The two sources differ in width, 160 and 320, which tells whose proxy is at the target. The
    // first run replaces a file that is no video, the second a working proxy.
    ProxyMaker::make(fixtures->clipWithoutAudio(), target, Preset::preset1280x720, 0);
    EXPECT_EQ(MediaProbe::probe(target).media.width, 160);
    ProxyMaker::make(fixtures->clipWithStereoAudio(), target, Preset::preset1280x720, 0);
    EXPECT_EQ(MediaProbe::probe(target).media.width, 320);
    expectNoPartialFiles(target.parent_path());
}

TEST_F(ProxyTest, ABrokenSourceFailsAndLeavesNoFile) {
    const std::filesystem::path sources[] = {
        fixtures->randomBytes(), fixtures->emptyFile(), fixtures->audioOnlyM4A(), fixtures->truncatedIndexedClip(),
        fixtures->folder() / "missing.mp4",
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.filename().string());
        const auto target = proxies() / "broken.mp4";
        // Written anew in each round, since the failure before it removed the file.
        std::ofstream(target) << "an old proxy";
        bool reported = false;
        // Progress below 1.0 is fine before a failure; a report of the end is not.
        EXPECT_THROW(ProxyMaker::make(source, target, Preset::preset1280x720, 0, [&](double f) { reported = f >= 1.0; }),
                     MediaError);
        EXPECT_FALSE(reported);
        EXPECT_FALSE(std::filesystem::exists(target));
        expectNoPartialFiles(target.parent_path());
    }

    // A destination whose folder is missing, and a destination that is the source itself.
    const auto nowhere = fixtures->folder() / "no-folder" / "x.mp4";
    EXPECT_THROW(ProxyMaker::make(fixtures->clipWithoutAudio(), nowhere, Preset::preset1280x720, 0), MediaError);
    // The missing folder must not be created on the way.
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
    const auto source = fixtures->clipWithoutAudio();
    EXPECT_THROW(ProxyMaker::make(source, source, Preset::preset1280x720, 0), MediaError);
    // A failure elsewhere removes the target, but here that would delete the user's own clip, so
    // it must still be readable.
    EXPECT_EQ(MediaProbe::probe(source).media.width, 160);
}
