/*
 * Checks how a clip or a photo is reduced to moments, stretches of time with their words, faces
 * and sharpness. The path runs from sampling times to one sample per time, then to groups of
 * similar neighbouring samples, then to one summary per group. The early tests feed each step by
 * hand, with scripted engines in place of real recognition, so that limits and ties can be set
 * exactly. The last tests encode small clips with FFmpeg and send them through the whole scan with
 * the standard engines; the clip and its result are shared by that suite.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestruneCore/analysis/ImageOrientation.h"
#include "KestruneCore/analysis/Moments.h"
#include "KestruneCore/media/Frames.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune {
namespace {

using Moments::Sample;

// Tesseract's OpenMP teams spin when the machine is busy (other test executables run beside this one);
// dynamic teams size themselves to the load. The setting holds for this, the testing, thread.
const bool dynamicTeams = [] {
    // The function is looked up by name at run time, so the test needs no link to OpenMP of its
    // own; where no OpenMP runtime is loaded the lookup gives null and nothing is set. As the
    // initialiser of a global it runs before the first test.
    if (auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"))) set(1);
    return true;
}();

const std::string fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const std::string astronautFile = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// A grey card with two lines of dark bold text, 480x270.
std::string titleCard(double seconds) {
    // With expansion=none the percent sign of "50% OFF" is drawn as it stands; drawtext would
    // otherwise read it as the start of an expansion.
    const std::string text = "drawtext=fontfile=" + fontFile + ":expansion=none:fontsize=42:fontcolor=0x303030:x=45:";
    return "color=c=0xc0c0c0:s=480x270:r=10:d=" + std::to_string(seconds) + "," + text + "y=60:text='SUMMER SALE'," +
           text + "y=150:text='SALE 50% OFF'";
}

const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-g", "100",
                                       "-pix_fmt", "yuv420p"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// 9 s at 10 fps, 480x270: a steady soft pattern until 4.5 s, a title card until 6.5 s, the astronaut's
/// face until 8.5 s, the pattern again until 9 s.
std::filesystem::path scenesClip(testing::MediaFixtures& fixtures) {
    // The luma alternates between 68 and 188 in a 16x9 checkerboard, and scaling it up 30 times
    // blurs the edges. That keeps the pattern's sharpness far below that of the photo, which the
    // scan test relies on. The lone % marks where the duration goes.
    const std::string pattern =
        "nullsrc=s=16x9:r=10:d=%,format=yuv420p,geq=lum='128+60*(2*mod(X+Y,2)-1)':cb=128:cr=128,scale=480:270";
    auto steady = [&](const std::string& seconds) {
        std::string s = pattern;
        s.replace(s.find('%'), 1, seconds);
        return s;
    };
    // The concat filter needs all four pieces in the same size and pixel shape, so the square
    // photo is scaled to 270x270, padded by 105 on each side to 480 wide, and given square pixels.
    // The pieces last 4.5 + 2 + 2 + 0.5 = 9 s, and the scan test's boundaries follow from these
    // lengths.
    return fixtures.make(
        "scenes.mp4",
        with({"-f", "lavfi", "-i", steady("4.5"), "-f", "lavfi", "-i", titleCard(2), "-loop", "1", "-framerate", "10",
              "-t", "2", "-i", astronautFile, "-f", "lavfi", "-i", steady("0.5"), "-filter_complex",
              "[2]scale=270:270,pad=480:270:105:0:color=gray,setsar=1,format=yuv420p[face];"
              "[0][1][face][3]concat=n=4:v=1:a=0,format=yuv420p[v]",
              "-map", "[v]"},
             h264));
}

/// 1 s of the title card stored lying on its left side (turned a quarter counter-clockwise), 270x480.
std::filesystem::path lyingTitleClip(testing::MediaFixtures& fixtures) {
    return fixtures.make("lying-title.mp4", with({"-f", "lavfi", "-i", titleCard(1) + ",transpose=2"}, h264));
}

// The engines are built on the first call and then shared by the tests that need real recognition.
const PictureEngines& engines() {
    static const PictureEngines shared = PictureEngines::standard();
    return shared;
}

// ---- Sampling times ------------------------------------------------------------------------------

TEST(MomentsScanTimes, StartEndAndStep) {
    struct Case {
        double duration, step;
        std::size_t count;
        double first, spacing;
    };
    for (const Case& c : {Case{10, 0.5, 20, 0.25, 0.5},       // 0.25, 0.75, ..., 9.75
                          Case{0.3, 0.5, 1, 0.15, 0},          // start min(0.25, 0.15), end 0.25
                          Case{1000, 0.5, 400, 0.25, 2.49925}, // (999.95 - 0.25) / 400 per step
                          Case{3, 10, 1, 0.25, 0}}) {
        // The first time is the smaller of 0.25 and half the duration, whatever the step. Times
        // then run up to, but not including, the larger of the duration less 0.05 and 0.01. At 0.5
        // s steps a 1000 s clip would need 2000 samples, so the step is widened to keep 400.
        const std::vector<double> times = Moments::scanTimes(c.duration, c.step);
        ASSERT_EQ(times.size(), c.count) << c.duration;
        EXPECT_DOUBLE_EQ(times.front(), c.first) << c.duration;
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_NEAR(times[i] - times[i - 1], c.spacing, 1e-9) << c.duration << " at " << i;
        EXPECT_LT(times.back(), std::max(c.duration - 0.05, 0.01));
    }
    EXPECT_DOUBLE_EQ(Moments::scanTimes(10, 0.5).back(), 9.75);
    // A 0.04 s clip starts at 0.02 and ends at 0.01: nothing to sample.
    EXPECT_TRUE(Moments::scanTimes(0.04, 0.5).empty());
    EXPECT_EQ(Moments::scanTimes(0, 0.5), std::vector<double>{0});  // start 0, end 0.01
}

TEST(MomentsScanTimes, RefusesBadDurationsAndSteps) {
    for (const auto& [duration, step] : std::vector<std::pair<double, double>>{
             {NAN, 0.5}, {-1, 0.5}, {INFINITY, 0.5}, {6 * 3600 + 1, 0.5}, {10, 0}, {10, -0.5}, {10, NAN}})
        EXPECT_THROW(Moments::scanTimes(duration, step), std::invalid_argument) << duration << " " << step;
}

// ---- Words of recognised lines -------------------------------------------------------------------

TextEngine::Line line(const std::string& text, float confidence, int top = 0) {
    // Builds a line as recognition would give it: a box 10 wide and 20 high per character, and
    // none for a space, which still moves the next box along. The loop goes by bytes, so an
    // accented letter in UTF-8 becomes two glyphs that the word splitter has to join again.
    TextEngine::Reading reading;
    reading.confidence = confidence;
    int x = 0;
    for (char c : text) {
        TextEngine::Glyph g{std::string(1, c), std::nullopt};
        if (c != ' ') g.box = TextEngine::Box{x, top, x + 10, top + 20};
        reading.glyphs.push_back(g);
        x += 10;
    }
    return TextEngine::Line{reading};
}

TEST(MomentsWords, SplitsAndFiltersConfidentLines) {
    const std::vector<TextEngine::Line> lines = {
        line("OK in 5% 10 SALE!", 0.9f),
        line("HIDDEN WORDS", 0.5f),  // not above 0.5
        TextEngine::Line{},          // no reading
        line("e-mail x2 caf\xC3\xA9 Cafe\xCC\x81", 0.6f),
    };
    // "OK" and "in" are dropped for being short, but "5%", "10" and "x2" stay because they hold a
    // digit. The exclamation mark goes, and the hyphen cuts "e-mail" in two, of which the single
    // "e" is dropped. The decomposed é stays decomposed: words are not normalised here.
    const std::vector<std::string> want = {"5%", "10", "SALE", "mail", "x2", "caf\xC3\xA9", "Cafe\xCC\x81"};
    EXPECT_EQ(Moments::words(lines), want);
}

// ---- One sample, with scripted engines -----------------------------------------------------------

class ScriptedText : public TextEngine {
public:
    std::vector<Line> result;
    bool fail = false;
    int calls = 0;
    int lastWidth = 0;
    // Records the width it is given before it may throw, so a test can see how the picture was
    // turned.
    std::vector<Line> lines(const Bitmap& upright) override {
        ++calls;
        lastWidth = upright.width;
        if (fail) throw TextEngineError("broken");
        return result;
    }
};

class ScriptedFaces : public FaceDetector {
public:
    std::size_t count = 0;
    bool fail = false;
    std::vector<Face> faces(const Bitmap&, Search) override {
        if (fail) throw FaceDetectorError("broken");
        return std::vector<Face>(count, Face{0, 0, 10, 10, 0.9, 0.0, 0.5});
    }
};

// Vertical bars three pixels wide, dark and light in turn, give the picture hard edges and so a
// sharpness above zero to compare with.
Bitmap stripes(int width, int height) {
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.pixel(x, y);
            p[0] = p[1] = p[2] = (x / 3) % 2 ? 230 : 20;
            p[3] = 255;
        }
    return b;
}

TEST(MomentsSample, ReadsWordsOnlyWithTwoTextRegions) {
    auto text = std::make_shared<ScriptedText>();
    auto faces = std::make_shared<ScriptedFaces>();
    faces->count = 2;
    const PictureEngines scripted{text, faces};
    const Bitmap picture = stripes(64, 36);

    text->result = {line("SALE", 0.9f)};  // one region: not read
    Sample one = Moments::sample(picture, 1.5, 0, scripted);
    EXPECT_TRUE(one.words.empty());
    EXPECT_EQ(one.faces, 2);
    EXPECT_DOUBLE_EQ(one.t, 1.5);
    EXPECT_DOUBLE_EQ(one.sharp, Frames::sharpness(picture));
    EXPECT_GT(one.sharp, 0);
    EXPECT_TRUE(one.labels.empty());

    // Two regions, one of them on a line read too poorly to count: the regions gate, the confidence picks.
    text->result = {line("BIG", 0.3f, 0), line("SALE", 0.9f, 30)};
    EXPECT_EQ(Moments::sample(picture, 0, 0, scripted).words, std::vector<std::string>{"SALE"});

    // The engines see the picture upright: turned a quarter, 36 wide.
    text->result = {line("BIG SALE", 0.9f)};
    // A single line with two words passes the two-region gate, so regions are not counted by line.
    EXPECT_EQ(Moments::sample(picture, 0, 90, scripted).words, (std::vector<std::string>{"BIG", "SALE"}));
    EXPECT_EQ(text->lastWidth, 36);

    // Failing engines give nothing for this sample, the sharpness stays.
    text->fail = true;
    faces->fail = true;
    // An engine's own error is caught inside sample(), so one bad frame costs its words and faces
    // but does not end a scan.
    const Sample failed = Moments::sample(picture, 2, 0, scripted);
    EXPECT_TRUE(failed.words.empty());
    EXPECT_EQ(failed.faces, 0);
    EXPECT_DOUBLE_EQ(failed.sharp, one.sharp);

    // Without engines only the sharpness is measured.
    const Sample bare = Moments::sample(picture, 2, 0, PictureEngines{});
    EXPECT_TRUE(bare.words.empty());
    EXPECT_EQ(bare.faces, 0);
    EXPECT_DOUBLE_EQ(bare.sharp, one.sharp);
}

// ---- Grouping ------------------------------------------------------------------------------------

Sample at(double t, std::vector<std::string> labels = {}, std::vector<std::string> words = {}, std::int64_t faces = 0,
          double sharp = 1) {
    return Sample{t, std::move(labels), std::move(words), faces, sharp};
}

std::vector<std::pair<double, double>> spans(const std::vector<Moment>& moments) {
    std::vector<std::pair<double, double>> out;
    for (const Moment& m : moments) out.emplace_back(m.a, m.b);
    return out;
}

TEST(MomentsGroup, SteadySceneMakesMomentsOfAtMostFourSeconds) {
    // A new moment opens once a sample lies 4 s after the first one of the current moment: 3.75 -
    // 0.25 is 3.5 and stays, 4.25 - 0.25 is 4 and splits. Half a step is added on both sides, so
    // neighbouring moments meet without a gap.
    std::vector<Sample> samples;
    for (double t : Moments::scanTimes(10, 0.5)) samples.push_back(at(t));
    const auto moments = Moments::group(samples, 0.5);
    // Samples 0.25...3.75, 4.25...7.75, 8.25...9.75; each moment starts 0.25 s before its first sample.
    EXPECT_EQ(spans(moments), (std::vector<std::pair<double, double>>{{0, 4}, {4, 8}, {8, 10}}));
    EXPECT_TRUE(Moments::group({}, 0.5).empty());
}

TEST(MomentsGroup, SplitsOnLabelsTextAndFaces) {
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        std::vector<std::pair<double, double>> want;
    };
    // The step is 1, so a moment reaches 0.5 before its first and after its last sample. In the
    // limit case 4.9 is 3.9 s after the first sample and stays, while 5 is 4 s after it and opens
    // a new moment. Those two samples are only 0.1 apart, less than the step, so the spans overlap
    // from 4.5 to 5.4.
    const std::vector<Case> cases = {
        {"similar labels stay (Jaccard 2/3)",
         {at(1, {"beach", "sky", "sea"}), at(2, {"beach", "sky"})}, {{0.5, 2.5}}},
        {"disjoint labels split",
         {at(1, {"beach"}), at(2, {"indoor", "room"})}, {{0.5, 1.5}, {1.5, 2.5}}},
        {"Jaccard 1/3 splits", {at(1, {"a", "b"}), at(2, {"b", "c"})}, {{0.5, 1.5}, {1.5, 2.5}}},
        {"no labels never split", {at(1), at(2), at(3)}, {{0.5, 3.5}}},
        {"labels appearing split", {at(1), at(2, {"sky"})}, {{0.5, 1.5}, {1.5, 2.5}}},
        {"a title card starts and ends a moment",
         {at(1), at(2, {}, {"SALE"}), at(3, {}, {"SALE", "NOW"}), at(4)}, {{0.5, 1.5}, {1.5, 3.5}, {3.5, 4.5}}},
        {"faces appearing and leaving split, their count does not",
         {at(1), at(2, {}, {}, 1), at(3, {}, {}, 3), at(4)}, {{0.5, 1.5}, {1.5, 3.5}, {3.5, 4.5}}},
        {"the limit counts from the moment's first sample",
         {at(1), at(4.9), at(5), at(8.9)}, {{0.5, 5.4}, {4.5, 9.4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(spans(Moments::group(c.samples, 1)), c.want) << c.name;
    EXPECT_THROW(Moments::group({at(1)}, NAN), std::invalid_argument);
}

TEST(MomentsSummarize, BestSampleAndFields) {
    // Equal sharpness: two more words make the later sample best (0.06 more).
    const std::vector<Sample> wordy = {at(1, {}, {"A1"}, 0, 50), at(2, {}, {"A1", "B2", "C3"}, 2, 50),
                                       at(3, {}, {"A1", "B2", "C3"}, 1, 50)};
    // The best sample is scored by sharpness over the normaliser plus a bonus for words: 50 / 100
    // is 0.5 for each, and the bonus of 0.03 a word decides. The reported sharpness leaves the
    // bonus out. Faces are the largest count of any sample, here 2.
    Moment m = Moments::summarize(wordy, 100, 0.5);
    EXPECT_DOUBLE_EQ(m.best, 2);  // and the equal third sample does not replace it
    EXPECT_DOUBLE_EQ(m.a, 0.75);
    EXPECT_DOUBLE_EQ(m.b, 3.25);
    EXPECT_EQ(m.faces, 2);
    EXPECT_DOUBLE_EQ(m.sharpness, 0.5);

    // The start is not before the clip; the end may pass it.
    m = Moments::summarize(std::vector<Sample>{at(0.1)}, 1, 0.5);
    // Half the step is 0.25: 0.1 - 0.25 would be -0.15 and is held at 0, while 0.1 + 0.25 gives
    // 0.35 whatever the length of the clip, which summarize() is not told.
    EXPECT_DOUBLE_EQ(m.a, 0);
    EXPECT_DOUBLE_EQ(m.b, 0.35);

    // Sharpness relative to the normaliser, rounded half away from zero to 0.01.
    EXPECT_DOUBLE_EQ(Moments::summarize(std::vector<Sample>{at(0, {}, {}, 0, 12.5)}, 100, 1).sharpness, 0.13);
    EXPECT_DOUBLE_EQ(Moments::summarize(std::vector<Sample>{at(0, {}, {}, 0, 12.4)}, 100, 1).sharpness, 0.12);

    EXPECT_THROW(Moments::summarize(std::vector<Sample>{}, 1, 1), std::invalid_argument);
    // A normaliser of zero is refused, since sharpness is divided by it; group() keeps its own
    // above zero for flat clips.
    EXPECT_THROW(Moments::summarize(std::vector<Sample>{at(0)}, 0, 1), std::invalid_argument);
}

TEST(MomentsSummarize, LabelsByCountAndWordsOnceInFirstSpelling) {
    const std::vector<Sample> labelled = {at(0, {"sea", "beach"}), at(1, {"sky", "beach"}), at(2, {"sky", "beach"}),
                                          at(3, {"sky", "a", "b", "c", "d", "e"})};
    const Moment m = Moments::summarize(labelled, 1, 1);
    // Eight different labels go in and six come out. The order of labels with equal counts is left
    // open, so the first two are compared as a set.
    ASSERT_EQ(m.labels.size(), 6u);
    // beach 3 and sky 3 come first in either order; sea, a, b, c (1 each) follow; d and e are cut.
    EXPECT_EQ(std::set<std::string>(m.labels.begin(), m.labels.begin() + 2), (std::set<std::string>{"beach", "sky"}));
    for (std::size_t i = 2; i < 6; ++i) EXPECT_TRUE(m.labels[i] != "beach" && m.labels[i] != "sky");

    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back("W" + std::to_string(i));
    // Words are compared without regard to case, and the first spelling seen is the one kept.
    // "Sale" and "straße" take two of the 24 places, which leaves 22 for the numbered words, W0 to
    // W21.
    const std::vector<Sample> wordy = {at(0, {}, {"Sale", "stra\xC3\x9F" "e"}),
                                       at(1, {}, {"SALE", "STRASSE", "sale"}), at(2, {}, thirty)};
    const Moment w = Moments::summarize(wordy, 1, 1);
    ASSERT_EQ(w.text.size(), 24u);
    EXPECT_EQ(w.text[0], "Sale");
    EXPECT_EQ(w.text[1], "stra\xC3\x9F" "e");  // STRASSE is its upper case
    EXPECT_EQ(w.text[2], "W0");
    EXPECT_EQ(w.text[23], "W21");
}

TEST(MomentsGroup, SharpnessIsRelativeToTheWholeClip) {
    const std::vector<Sample> samples = {at(1, {}, {}, 0, 20), at(2, {}, {}, 0, 80), at(3, {}, {"TITLE", "CARD"}, 0, 40)};
    const auto moments = Moments::group(samples, 1);
    // The words at 3 s start a second moment. Both moments are measured against 80, the sharpest
    // sample of the whole clip, so the second reads 40 / 80 = 0.5 although that sample is the
    // sharpest of its own moment.
    ASSERT_EQ(moments.size(), 2u);
    EXPECT_DOUBLE_EQ(moments[0].best, 2);
    EXPECT_DOUBLE_EQ(moments[0].sharpness, 1);    // the sharpest sample of the clip
    EXPECT_DOUBLE_EQ(moments[1].sharpness, 0.5);  // not raised by its words' bonus
    // All samples flat: the normaliser is 0.000001, so nothing divides by zero.
    const auto flat = Moments::group({at(1, {}, {}, 0, 0), at(2, {}, {}, 0, 0)}, 1);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_DOUBLE_EQ(flat[0].sharpness, 0);
    EXPECT_DOUBLE_EQ(flat[0].best, 1);
}

// ---- Scanning real clips -------------------------------------------------------------------------

class MomentsScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The clip is encoded and scanned once for the suite, as both are slow. GoogleTest makes a
        // new fixture object for each test, so the shared results are static. The progress list
        // must exist before the scan, because the callback writes to it.
        fixtures = new testing::MediaFixtures;
        progress = new std::vector<double>;
        scenes = new std::vector<Moment>(Moments::scan(scenesClip(*fixtures), 9, 0.5, 0, engines(),
                                                       [](double f) { progress->push_back(f); }));
    }
    static void TearDownTestSuite() {
        delete scenes;
        delete progress;
        delete fixtures;
    }
    static testing::MediaFixtures* fixtures;
    static std::vector<Moment>* scenes;
    static std::vector<double>* progress;
};

testing::MediaFixtures* MomentsScan::fixtures = nullptr;
std::vector<Moment>* MomentsScan::scenes = nullptr;
std::vector<double>* MomentsScan::progress = nullptr;

// A step of 0.5 over 9 s gives 18 samples. The first eight end at 3.75; 4.25 lies 4 s after the
// first and stands alone, giving 4 to 4.5. The card covers samples 4.75 to 6.25, the face 6.75 to
// 8.25, and 8.75 is left for the returning pattern.
TEST_F(MomentsScan, BoundariesFallAtTheTitleCardAndTheFace) {
    // Samples 0.25 ... 8.75: the steady pattern fills 4 s, then one more sample before the card at 4.75.
    EXPECT_EQ(spans(*scenes),
              (std::vector<std::pair<double, double>>{{0, 4}, {4, 4.5}, {4.5, 6.5}, {6.5, 8.5}, {8.5, 9}}));
    ASSERT_EQ(scenes->size(), 5u);
    const Moment& card = (*scenes)[2];
    // SALE stands on both lines of the card but is listed once, because a moment merges repeated
    // words.
    EXPECT_EQ(card.text, (std::vector<std::string>{"SUMMER", "SALE", "50%", "OFF"}));
    EXPECT_EQ(card.faces, 0);
    const Moment& face = (*scenes)[3];
    EXPECT_EQ(face.faces, 1);
    EXPECT_TRUE(face.text.empty());
    for (const Moment& m : *scenes) {
        EXPECT_TRUE(m.labels.empty());
        EXPECT_GE(m.best, m.a);
        EXPECT_LE(m.best, m.b);
        EXPECT_GE(m.sharpness, 0);
        EXPECT_LE(m.sharpness, 1);
    }
    // The photo is the sharpest picture of the clip.
    EXPECT_DOUBLE_EQ(face.sharpness, 1);
    EXPECT_LT((*scenes)[0].sharpness, 0.1);
}

TEST_F(MomentsScan, ReportsProgressAndStopsWhenProgressThrows) {
    ASSERT_EQ(progress->size(), 18u);
    EXPECT_DOUBLE_EQ(progress->front(), 0);
    EXPECT_DOUBLE_EQ(progress->back(), 1);
    EXPECT_TRUE(std::is_sorted(progress->begin(), progress->end()));

    int frames = 0;
    // Throwing from the progress callback is how a caller stops a scan: the exception passes out
    // of scan() and no further call follows. Empty engines keep this run short, as only sharpness
    // is measured.
    EXPECT_THROW(Moments::scan(scenesClip(*fixtures), 9, 0.5, 0, PictureEngines{},
                               [&](double) {
                                   if (++frames == 3) throw std::runtime_error("stop");
                               }),
                 std::runtime_error);
    EXPECT_EQ(frames, 3);
}

TEST_F(MomentsScan, TurnedClipIsReadUpright) {
    // The turn is given by the caller, in degrees: 90 sets this clip upright before its words are
    // read.
    const auto moments = Moments::scan(lyingTitleClip(*fixtures), 1, 0.5, 90, engines());
    ASSERT_EQ(moments.size(), 1u);  // samples at 0.25 and 0.75
    EXPECT_EQ(moments[0].text, (std::vector<std::string>{"SUMMER", "SALE", "50%", "OFF"}));
    EXPECT_DOUBLE_EQ(moments[0].a, 0);
    EXPECT_DOUBLE_EQ(moments[0].b, 1);
}

TEST_F(MomentsScan, UnreadableOrTooShortClipsHaveNoMoments) {
    // Files without a readable picture give an empty list instead of an exception, so a caller
    // need not tell them from clips that are too short. A bad step is a caller's mistake and does
    // throw.
    EXPECT_TRUE(Moments::scan(fixtures->randomBytes(), 5, 0.5, 0, engines()).empty());
    EXPECT_TRUE(Moments::scan(fixtures->folder() / "missing.mp4", 5, 0.5, 0, engines()).empty());
    EXPECT_TRUE(Moments::scan(fixtures->audioOnlyM4A(), 1, 0.5, 0, engines()).empty());
    EXPECT_TRUE(Moments::scan(scenesClip(*fixtures), 0.04, 0.5, 0).empty());
    // Times past the end of the file decode nothing.
    const auto past = Moments::scan(fixtures->clipWithoutAudio(), 100, 50, 0, engines());
    ASSERT_EQ(past.size(), 1u);  // only 0.25 lies inside the 1 s file
    EXPECT_DOUBLE_EQ(past[0].best, 0.25);
    EXPECT_THROW(Moments::scan(scenesClip(*fixtures), 9, 0, 0, engines()), std::invalid_argument);
}

TEST_F(MomentsScan, PhotoMomentKeepsEveryWord) {
    // 5.5 s lies inside the title card, and 7.5 s further down inside the astronaut's piece.
    const Bitmap card = Frames::frame(scenesClip(*fixtures), 5.5, std::nullopt);
    const Moment m = Moments::photo(card, engines());
    // Unlike a moment of a clip, a photo keeps repeated words, so SALE appears for each line. It
    // has no timeline and no other frames to compare with: its times are 0 and its sharpness is 1.
    EXPECT_EQ(m.text, (std::vector<std::string>{"SUMMER", "SALE", "SALE", "50%", "OFF"}));
    EXPECT_EQ(m.a, 0);
    EXPECT_EQ(m.b, 0);
    EXPECT_EQ(m.best, 0);
    EXPECT_EQ(m.sharpness, 1);
    EXPECT_EQ(m.faces, 0);

    const Moment face = Moments::photo(Frames::frame(scenesClip(*fixtures), 7.5, std::nullopt), engines());
    EXPECT_EQ(face.faces, 1);
    EXPECT_TRUE(face.text.empty());
    EXPECT_EQ(face.sharpness, 1);
}

}  // namespace
}  // namespace kestrune
