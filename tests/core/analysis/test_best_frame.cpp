/*
 * Checks how one best frame is chosen from a stretch of a clip, by sharpness, text or face. The
 * first tests cover the parts that need no video: the times looked at, the names of the goals and
 * the amount of text in a reading. The others make small clips with ffmpeg, each built so that the
 * right answer lies in a known span, and run the whole search on them. The clips share one fixture
 * folder per suite, and the real engines are built once and shared.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestruneCore/analysis/BestFrame.h"
#include "KestruneCore/analysis/PictureEngines.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune {
namespace {

using BestFrame::Goal;

// Tesseract's OpenMP teams spin when the machine is busy (other test executables run beside this one);
// dynamic teams size themselves to the load. The setting holds for this, the testing, thread.
const bool dynamicTeams = [] {
    // The lookup by name finds the function when an OpenMP runtime is loaded in the process;
    // otherwise the pointer is null and the setting is skipped. As a namespace constant's
    // initialiser it runs before the tests.
    if (auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"))) set(1);
    return true;
}();

const std::string fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const std::string astronautFile = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "16", "-g", "100",
                                       "-pix_fmt", "yuv420p"};

// Takes the first list by value, so the caller's list stays as it was. The second list goes last
// because ffmpeg's output options must follow the inputs.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 480x270 checker of `block`-pixel squares, grey 128 ± `amplitude`, with square corners; drawn small and
// enlarged, which keeps it cheap to make.
std::string checker(int block, int amplitude, double seconds) {
    // One pixel is drawn per square, so `block` must divide both 480 and 270: 30 gives 16x9, 3
    // gives 160x90. The factor 2*mod(X+Y,2)-1 is -1 or 1, so amplitude 6 alternates between 122
    // and 134.
    return "nullsrc=s=" + std::to_string(480 / block) + "x" + std::to_string(270 / block) +
           ":r=10:d=" + std::to_string(seconds) + ",format=yuv420p,geq=lum='128+" + std::to_string(amplitude) +
           "*(2*mod(X+Y,2)-1)':cb=128:cr=128,scale=480:270:flags=neighbor";
}

/// 1.2 s at 10 fps, 480x270, 0.3 s each: a soft blurred pattern; a fine, faint checker (the sharpest
/// picture, no text); two lines of grey text on grey (legible, less sharp); the astronaut's face, a little
/// soft.
std::filesystem::path goalsClip(testing::MediaFixtures& fixtures) {
    // Without expansion=none, drawtext would read the percent sign in the second line as the start
    // of an expansion.
    const std::string text = "drawtext=fontfile=" + fontFile + ":expansion=none:fontsize=42:fontcolor=0x606060:x=45:";
    // The concat filter needs parts of one size and pixel shape, so the 270-pixel square face is
    // padded by 105 on each side to 480 and given square pixels. The parts meet at 0.3, 0.6 and
    // 0.9 s, the limits the tests use.
    return fixtures.make(
        "goals.mp4",
        with({"-f", "lavfi", "-i", checker(30, 60, 0.3) + ",boxblur=8", "-f", "lavfi", "-i", checker(3, 6, 0.3), "-f",
              "lavfi", "-i",
              "color=c=0xa0a0a0:s=480x270:r=10:d=0.3," + text + "y=60:text='SUMMER SALE'," + text +
                  "y=150:text='OPEN DAILY 50%'",
              "-loop", "1", "-framerate", "10", "-t", "0.3", "-i", astronautFile, "-filter_complex",
              "[3]scale=270:270,boxblur=1,pad=480:270:105:0:color=gray,setsar=1,format=yuv420p[face];"
              "[0][1][2][face]concat=n=4:v=1:a=0,format=yuv420p[v]",
              "-map", "[v]"},
             h264));
}

/// 0.6 s of one unchanging picture, losslessly coded: every frame scores the same.
std::filesystem::path stillClip(testing::MediaFixtures& fixtures) {
    return fixtures.make("still.mp4", {"-f", "lavfi", "-i", checker(10, 50, 0.6), "-c:v", "libx264", "-preset",
                                       "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p"});
}

/// 0.5 s of the astronaut lying on her left side (turned a quarter counter-clockwise).
std::filesystem::path lyingFaceClip(testing::MediaFixtures& fixtures) {
    return fixtures.make("lying-face.mp4", with({"-loop", "1", "-framerate", "10", "-t", "0.5", "-i", astronautFile,
                                                 "-vf", "scale=270:270,transpose=2,format=yuv420p"},
                                                h264));
}

const PictureEngines& engines() {
    // Built on the first call and kept, so the tests share one set of engines.
    static const PictureEngines shared = PictureEngines::standard();
    return shared;
}

// A stretch is cut into equal slices and each slice gives its centre. From 10 to 12 there are 20
// slices of 0.1 s, the first centred at 10.05; from 0 to 60 the cap of 40 makes them 1.5 s long.
// The count rounds down (0.19 s is one slice), but even an empty stretch gives one time.
TEST(BestFrameTimes, CentresOfTenthSecondSlicesUpToForty) {
    struct Case {
        double from, to;
        std::size_t count;
        double first, spacing;
    };
    for (const Case& c : {Case{3, 3.05, 1, 3.025, 0}, Case{10, 12, 20, 10.05, 0.1}, Case{0, 60, 40, 0.75, 1.5},
                          Case{5, 5, 1, 5, 0}, Case{0, 0.19, 1, 0.095, 0}, Case{0, 0.25, 2, 0.0625, 0.125}}) {
        const std::vector<double> times = BestFrame::frameTimes(c.from, c.to);
        ASSERT_EQ(times.size(), c.count) << c.from << "-" << c.to;
        EXPECT_NEAR(times.front(), c.first, 1e-9) << c.from << "-" << c.to;
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], c.spacing, 1e-9);
    }
    // The uncapped count would fit no integer type, so this also covers the cap for enormous
    // stretches.
    EXPECT_EQ(BestFrame::frameTimes(0, 1e300).size(), 40u);
    // NaN needs its own case: each ordering comparison with it is false, so a plain test for a
    // reversed stretch would let it through.
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{{NAN, 1}, {0, INFINITY}, {2, 1}})
        EXPECT_THROW(BestFrame::frameTimes(from, to), std::invalid_argument) << from << " " << to;
}

TEST(BestFrameGoal, RawValues) {
    for (const Goal goal : BestFrame::allGoals()) EXPECT_EQ(BestFrame::goalFromRaw(BestFrame::rawValue(goal)), goal);
    EXPECT_EQ(BestFrame::rawValue(Goal::text), "text");
    EXPECT_EQ(BestFrame::goalFromRaw("sharp"), Goal::sharp);
    EXPECT_EQ(BestFrame::goalFromRaw("face"), Goal::face);
    EXPECT_FALSE(BestFrame::goalFromRaw("Face"));
    EXPECT_FALSE(BestFrame::goalFromRaw(""));
}

TEST(BestFrameText, CharactersTimesLineConfidence) {
    // Makes a line of one reading with a glyph per character, the space included. "SALE 5"
    // therefore counts 6, and the expected total is 3 + 0.5 = 3.5; the line without readings adds
    // nothing.
    auto reading = [](const std::string& text, float confidence) {
        TextEngine::Reading r;
        r.confidence = confidence;
        for (char c : text) r.glyphs.push_back({std::string(1, c), std::nullopt});
        return TextEngine::Line{r};
    };
    EXPECT_DOUBLE_EQ(BestFrame::textAmount({reading("SALE 5", 0.5f), TextEngine::Line{}, reading("OK", 0.25f)}),
                     6 * 0.5 + 2 * 0.25);
    EXPECT_EQ(BestFrame::textAmount({}), 0);
}

class BestFrameFind : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = new testing::MediaFixtures; }
    static void TearDownTestSuite() { delete fixtures; }
    static testing::MediaFixtures* fixtures;
};

testing::MediaFixtures* BestFrameFind::fixtures = nullptr;

TEST_F(BestFrameFind, EachGoalPicksItsOwnFrame) {
    const auto clip = goalsClip(*fixtures);
    struct Case {
        Goal goal;
        double from, to;
        double earliest, latest;  // where the chosen frame lies
        double leastScore;
    };
    // The last two cases end at 0.6 s, before the text and the face begin. Their least score is 0
    // because a sharpness fallback counts for a small fraction in these goals.
    for (const Case& c : {Case{Goal::sharp, 0, 1.2, 0.3, 0.6, 300},
                          Case{Goal::text, 0, 1.2, 0.6, 0.9, 20},     // legible text beats the sharper checker
                          Case{Goal::face, 0, 1.2, 0.9, 1.2, 50},     // the soft face beats everything
                          Case{Goal::text, 0, 0.6, 0.3, 0.6, 0},      // no text anywhere: the sharpest
                          Case{Goal::face, 0, 0.6, 0.3, 0.6, 0}}) {   // no face anywhere: the sharpest
        const auto best = BestFrame::find(clip, c.from, c.to, c.goal, 0, engines());
        ASSERT_TRUE(best) << BestFrame::rawValue(c.goal);
        // The span includes its start and excludes its end, since a frame at exactly 0.6 s already
        // belongs to the next part of the clip.
        EXPECT_GE(best->time, c.earliest) << BestFrame::rawValue(c.goal) << " " << c.to;
        EXPECT_LT(best->time, c.latest) << BestFrame::rawValue(c.goal) << " " << c.to;
        EXPECT_GT(best->score, c.leastScore) << BestFrame::rawValue(c.goal) << " " << c.to;
        // The reported time is a whole number of milliseconds.
        EXPECT_DOUBLE_EQ(best->time, std::round(best->time * 1000) / 1000);
    }
}

class FailingFaces : public FaceDetector {
public:
    std::vector<Face> faces(const Bitmap&, Search) override { throw FaceDetectorError("broken"); }
};

// Without a usable engine, a small share of the sharpness still ranks the frames: 0.01 of it for
// faces and 0.02 for text. A sharpness of 300 would give 3 and 6. A throwing detector must count
// like one that found nothing, not end the search.
TEST_F(BestFrameFind, MissingOrFailingEnginesAddNothing) {
    const auto clip = goalsClip(*fixtures);
    const auto sharp = BestFrame::find(clip, 0.6, 1.2, Goal::sharp, 0, engines());
    ASSERT_TRUE(sharp);
    const auto face = BestFrame::find(clip, 0.6, 1.2, Goal::face, 0, PictureEngines{nullptr, std::make_shared<FailingFaces>()});
    ASSERT_TRUE(face);
    EXPECT_DOUBLE_EQ(face->time, sharp->time);
    EXPECT_NEAR(face->score, 0.01 * sharp->score, 1e-9);
    const auto text = BestFrame::find(clip, 0.6, 1.2, Goal::text, 0, PictureEngines{});
    ASSERT_TRUE(text);
    EXPECT_NEAR(text->score, 0.02 * sharp->score, 1e-9);
}

TEST_F(BestFrameFind, EqualScoresKeepTheEarliestFrame) {
    const auto clip = stillClip(*fixtures);
    // The stretch reaches past the end of the 0.6 s clip, so the times 0.65 and 0.75 have no
    // picture of their own and must not upset the result.
    const auto best = BestFrame::find(clip, 0.2, 0.8, Goal::sharp, 0, engines());
    ASSERT_TRUE(best);
    EXPECT_DOUBLE_EQ(best->time, 0.25);  // the first of 6 frames 0.25, 0.35, ... 0.75
    EXPECT_GT(best->score, 0);
    // A stretch of 0.05 s is looked at once, in its middle.
    const auto middle = BestFrame::find(clip, 0.5, 0.55, Goal::sharp, 0, engines());
    ASSERT_TRUE(middle);
    EXPECT_DOUBLE_EQ(middle->time, 0.525);
    EXPECT_DOUBLE_EQ(middle->score, best->score);
}

TEST_F(BestFrameFind, FacesAreLookedForInTheTurnedPicture) {
    const auto clip = lyingFaceClip(*fixtures);
    // Turning by 90 degrees undoes the quarter turn in the clip. Without a face the score is a
    // hundredth of the sharpness, so it would take a sharpness of 5000 to reach the limit of 50.
    const auto upright = BestFrame::find(clip, 0, 0.3, Goal::face, 90, engines());
    const auto asStored = BestFrame::find(clip, 0, 0.3, Goal::face, 0, engines());
    ASSERT_TRUE(upright && asStored);
    EXPECT_GT(upright->score, 50);    // a face of some quality
    EXPECT_LT(asStored->score, 50);   // lying, the face is not found
}

// Unreadable, missing or soundtrack-only files and a stretch after the clip's end give an empty
// result. A reversed stretch is the caller's mistake and throws, even with a good clip.
TEST_F(BestFrameFind, NothingDecodableGivesNoFrame) {
    EXPECT_FALSE(BestFrame::find(fixtures->randomBytes(), 0, 1, Goal::sharp, 0, engines()));
    EXPECT_FALSE(BestFrame::find(fixtures->folder() / "missing.mp4", 0, 1, Goal::text));
    EXPECT_FALSE(BestFrame::find(fixtures->audioOnlyM4A(), 0, 1, Goal::sharp));
    EXPECT_FALSE(BestFrame::find(stillClip(*fixtures), 30, 40, Goal::sharp, 0, engines()));
    EXPECT_THROW(BestFrame::find(stillClip(*fixtures), 1, 0, Goal::face), std::invalid_argument);
}

}  // namespace
}  // namespace kestrune
