/*
 * Runs the whole clip analysis on small generated media and checks the record, the progress
 * reports, the log and the files left on disk. Most tests replace the face, text and speech
 * engines with scripted ones that answer at once; one test runs the real engines and compares the
 * result with the single-engine functions. Each fixture test gets its own project and temporary
 * folder, while the generated media are shared by the suite. Later tests cover stopping, the
 * transcript that runs beside the picture stages, sound files and photos, and the helpers for
 * frames, labels, pauses and rotation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <omp.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <stop_token>
#include <thread>

#include "KestruneCore/analysis/ClipAnalyzer.h"
#include "KestruneCore/analysis/FaceTracker.h"
#include "KestruneCore/analysis/LabelReader.h"
#include "KestruneCore/analysis/Moments.h"
#include "KestruneCore/analysis/ParallelFrames.h"
#include "KestruneCore/analysis/PauseLabels.h"
#include "KestruneCore/media/FrameGenerator.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/RenderError.h"
#include "tests/support/core/MediaFixtures.h"

extern char** environ;

namespace ClipAnalyzer = kestrune::ClipAnalyzer;
namespace LabelReader = kestrune::LabelReader;
using kestrune::AnalysisOptions;
using kestrune::Bitmap;
using kestrune::ClipAnalysis;
using kestrune::FaceDetector;
using kestrune::SpeechEngine;
using kestrune::TextEngine;
using ClipAnalyzer::Stage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A face detector that sees one face on every picture: lying on its side (roll 90) when asked for
// faces in any turn, upright in the picture's top-left quarter otherwise.
class SidewaysFace : public FaceDetector {
public:
    // The box is a quarter of the picture in each direction, so its size shows which way round the
    // picture was handed over: on a frame 320 wide it is 80 wide, on one 180 wide it is 45. The
    // two roll values let the orientation stage see a lying face while a search for upright faces
    // sees an upright one.
    std::vector<Face> faces(const Bitmap& picture, Search search) override {
        Face face;
        face.x = 0;
        face.y = 0;
        face.w = picture.width / 4.0;
        face.h = picture.height / 4.0;
        face.confidence = 0.9;
        face.rollDegrees = search == Search::anyTurn ? std::optional<double>(90) : std::optional<double>(0);
        return {face};
    }
};

class NoFaces : public FaceDetector {
public:
    std::vector<Face> faces(const Bitmap&, Search) override { return {}; }
};

class NoText : public TextEngine {
public:
    // Counts the pictures handed to the engine, so that a test can show that none was.
    int read = 0;
    std::vector<Line> lines(const Bitmap&) override {
        ++read;
        return {};
    }
};

// A recogniser with scripted words, or one that fails; it can run a check while it recognises.
class ScriptedSpeech : public SpeechEngine {
public:
    // What the engine answers for whatever locale it is asked about; an empty optional means that
    // the language is not served.
    std::optional<std::string> served = "en_US";
    std::vector<Word> words;
    bool fail = false;
    std::function<void()> during;

    std::optional<std::string> supportedLocale(const std::string&) const override { return served; }
    double sampleRate() const override { return 16000; }
    // The audio and the locale have no influence on the answer. A set `fail` wins over the
    // scripted words.
    std::vector<Word> recognise(const kestrune::MonoAudio&, const std::string&) override {
        if (during) during();
        if (fail) throw kestrune::SpeechEngineError("the recogniser broke");
        return words;
    }
};

// The value of `body` run on a thread of its own whose OpenMP regions stay on it, as the analysis runs
// its engines: Tesseract's thread teams would crawl on a busy test machine.
template <class Body>
auto serially(Body body) {
    // The result is made empty first and assigned on the other thread, so its type must be
    // default-constructible and assignable. `body` must not throw, because an exception that
    // leaves a std::thread ends the process.
    decltype(body()) value;
    std::thread([&] {
        // Zero active levels makes the parallel regions started from this thread run with one
        // thread. The setting is made inside the new thread to leave the testing thread's own
        // setting alone. Joining at once keeps the captured references valid.
        omp_set_max_active_levels(0);
        value = body();
    }).join();
    return value;
}

// One progress call as it was received. Equality compares the fraction exactly, which suits the
// tests because they look for the exact values 0 and 1.
struct Report {
    Stage stage;
    double fraction;
    bool operator==(const Report&) const = default;
};

// The keys keep the order of the record's map, which is alphabetical and not the order in which
// the stages run.
std::vector<std::string> keys(const ClipAnalysis& record) {
    std::vector<std::string> out;
    for (const auto& [key, value] : record.timings) out.push_back(key);
    return out;
}

// The files of `folder` whose names start with `prefix`.
std::vector<std::filesystem::path> filesStarting(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> out;
    // With an error code, a folder that cannot be opened gives an empty listing instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
    return out;
}

// The generated media live as long as the suite, since making them is slow; everything an analysis
// writes goes to folders named after the running test. The helpers that call the analysis fill
// `reports`, which the tests then inspect.
class ClipAnalyzerTest : public ::testing::Test {
protected:
    static kestrune::testing::MediaFixtures* fixtures;

    static void SetUpTestSuite() { fixtures = new kestrune::testing::MediaFixtures(); }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The project folder is emptied first, because several tests check that files or folders
        // are absent.
        project = fixtures->folder() / ("project-" + std::string(info->name()));
        std::filesystem::remove_all(project);
        std::filesystem::create_directories(project);
        temporary = fixtures->folder() / ("tmp-" + std::string(info->name()));
        std::filesystem::create_directories(temporary);
        // The value is copied into a string before setenv runs, as changing the environment may
        // invalidate the pointer from getenv. With the temporary folder private to the test, a
        // file found there with the analysis's prefix must come from this test.
        const char* old = std::getenv("TMPDIR");
        if (old) oldTemporary = old;
        setenv("TMPDIR", temporary.c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set before is removed again; setting it to an empty text would
        // not be the same state.
        if (oldTemporary)
            setenv("TMPDIR", oldTemporary->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Engines that answer at once: no faces, no text, one scripted word.
    ClipAnalyzer::Engines fakeEngines() {
        // The text and speech engines are the fixture's own objects, shared and not copied. A test
        // can therefore change `speech->fail` after this call or read `text->read` after the
        // analysis. Each call writes the one word again, replacing words set earlier.
        ClipAnalyzer::Engines engines;
        engines.faces = std::make_shared<NoFaces>();
        engines.text = text;
        engines.speech = speech;
        speech->words = {{"hello", 0.2, 0.6, 0.9}};
        return engines;
    }

    ClipAnalysis analyze(const std::filesystem::path& clip, const std::optional<std::string>& name,
                         const AnalysisOptions& options, std::stop_token stop = {}) {
        // The reports are appended to those already there, so a test that analyses in a loop
        // clears the list before each run.
        return ClipAnalyzer::analyze(clip, name, project, options,
                                     [&](Stage s, double f) { reports.push_back({s, f}); }, stop, fakeEngines());
    }

    // Options with every stage after the thumbnails off.
    static AnalysisOptions bare() {
        // Probing, sound, pauses, orientation and the default three thumbnails stay on; the first
        // four have no switch here.
        AnalysisOptions o;
        o.proxy = o.transcript = o.faces = o.labels = o.moments = false;
        return o;
    }

    // A clip of `seconds` of espeak-ng's voice over a small test picture.
    std::filesystem::path speechClip(const std::string& name, const std::string& words) {
        const auto clip = fixtures->folder() / name;
        // A clip is reused by its name alone, whatever the words are, so one name must go with one
        // text.
        if (std::filesystem::exists(clip)) return clip;
        const auto voice = fixtures->folder() / (name + ".voice.wav");
        if (!kestrune::testing::runQuietly({"espeak-ng", "-v", "en-us", "-s", "150", "-w", voice.string(), words}))
            throw std::runtime_error("espeak-ng could not speak");
        // The text moves 10 pixels to the right each second, so the frames differ. It has no
        // duration and would go on without end, which is why the command needs -shortest.
        const std::string picture =
            "color=c=0x203040:size=320x180:rate=10,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/"
            "DejaVuSans-Bold.ttf:text='MARKET 42':fontsize=40:fontcolor=white:x=20+t*10:y=60";
        // The sound is padded by half a second of silence, and -shortest then ends the picture
        // with it. This leaves a pause after the last word.
        return fixtures->make(name, {"-f", "lavfi", "-i", picture, "-i", voice.string(),
                                     "-af", "apad=pad_dur=0.5", "-shortest", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
    }

    // A file made by ffmpeg in a container its name chooses.
    std::filesystem::path ffmpegFile(const std::string& name, const std::vector<std::string>& arguments) {
        // The same reuse by name as for the spoken clips: different arguments under an existing
        // name would return the old file.
        const auto out = fixtures->folder() / name;
        if (std::filesystem::exists(out)) return out;
        // -nostdin keeps ffmpeg from waiting on the terminal, and -y from asking before it
        // overwrites. The output path is added last because ffmpeg applies options to the file
        // that follows them.
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back(out.string());
        if (!kestrune::testing::runQuietly(argv)) throw std::runtime_error("ffmpeg could not make " + name);
        return out;
    }

    std::filesystem::path project;
    std::filesystem::path temporary;
    // Stays empty when TMPDIR was not set before the test.
    std::optional<std::string> oldTemporary;
    std::vector<Report> reports;
    std::shared_ptr<NoText> text = std::make_shared<NoText>();
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
};

kestrune::testing::MediaFixtures* ClipAnalyzerTest::fixtures = nullptr;

std::vector<Report> withoutExportFractions(const std::vector<Report>& reports) {
    // Drops the fractions between 0 and 1, whose number depends on how the export goes, so the
    // remaining starts and ends can be compared with a fixed list.
    std::vector<Report> out;
    for (const Report& r : reports)
        if (r.fraction == 0 || r.fraction == 1) out.push_back(r);
    return out;
}

TEST(ClipAnalyzerStages, RawValuesRoundTripInRunOrder) {
    // This order is the order of running, which the progress test below relies on through
    // allStages().
    const std::vector<std::string> names = {"probe",   "audio",  "pauses",  "orientation", "thumbnails",
                                            "faces",   "labels", "moments", "transcript",  "proxy"};
    ASSERT_EQ(ClipAnalyzer::allStages().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ClipAnalyzer::rawValue(ClipAnalyzer::allStages()[i]), names[i]);
        EXPECT_EQ(ClipAnalyzer::stageFromRaw(names[i]), ClipAnalyzer::allStages()[i]);
    }
    // The names must match exactly, in case and without spaces. "transcript_error" is a key among
    // the timings and not a stage.
    for (const char* other : {"Probe", "PROXY", "", "transcript_error", " faces"})
        EXPECT_EQ(ClipAnalyzer::stageFromRaw(other), std::nullopt) << other;
}

TEST(ClipAnalyzerStages, DefaultOptions) {
    const AnalysisOptions o;
    EXPECT_TRUE(o.proxy && o.transcript && o.faces && o.labels && o.moments);
    EXPECT_EQ(o.faceStep, 0.25);
    EXPECT_EQ(o.thumbnails, 3);
}

// Every stage with the real engines on a spoken clip named like a phone's file, without a name.
TEST_F(ClipAnalyzerTest, SpokenClipRunsEveryStageWithTheRealEngines) {
    // The analysis gets no name, so the id comes from the file name with its "IMG_" prefix
    // removed: "0042". The thumbnails, the proxy and the temporary sound file carry this id.
    const auto clip = speechClip("IMG_0042.mp4", "hello world, this is a short test");
    std::vector<std::filesystem::path> duringTranscript;
    std::optional<unsigned> mode;
    const ClipAnalysis record = ClipAnalyzer::analyze(clip, std::nullopt, project, {}, [&](Stage s, double f) {
        reports.push_back({s, f});
        // The temporary sound file has to be looked for from inside the progress call, because it
        // is deleted before the analysis returns.
        if (s == Stage::transcript && f == 0) {
            duringTranscript = filesStarting(temporary, "kv_0042_");
            // The mode is read when exactly one file was found. If the lookup or stat fails,
            // `mode` stays empty and the later comparison with 0600 fails too.
            struct stat info {};
            if (duringTranscript.size() == 1 && ::stat(duringTranscript[0].c_str(), &info) == 0)
                mode = info.st_mode & 0777;
        }
    });

    EXPECT_EQ(record.id, "0042");
    EXPECT_EQ(record.source, "IMG_0042.mp4");
    EXPECT_FALSE(record.kind.has_value());
    EXPECT_GT(record.duration, 2.0);
    EXPECT_EQ(record.media.width, 320);
    EXPECT_EQ(record.media.codec, "avc1");

    // Progress: every stage starts and ends in order; only the proxy reports fractions in between.
    std::vector<Report> expected;
    // Two reports per stage in running order make 20 for the ten stages. The transcript comes
    // after the pictures in this list even though it may be computed beside them.
    for (Stage s : ClipAnalyzer::allStages()) {
        expected.push_back({s, 0});
        expected.push_back({s, 1});
    }
    EXPECT_EQ(withoutExportFractions(reports), expected);
    for (const Report& r : reports)
        if (r.fraction != 0 && r.fraction != 1) {
            EXPECT_EQ(r.stage, Stage::proxy);
        }

    EXPECT_THAT(keys(record), ElementsAre("audio", "faces", "labels", "moments", "orientation", "pauses", "probe",
                                          "proxy", "thumbnails", "transcript"));
    for (const auto& [key, seconds] : record.timings) {
        EXPECT_GE(seconds, 0) << key;
        // The timings are rounded to hundredths of a second: 1.23 times 100 is a whole number but
        // for the binary rounding, which the tolerance absorbs.
        EXPECT_NEAR(seconds * 100, std::round(seconds * 100), 1e-6) << key;
    }

    // Thumbnails at the middles of three slices, named by the clip name and the time.
    ASSERT_EQ(record.thumbnails.size(), 3u);
    // The thumbnails sit at the middles of three equal slices. A duration of 3.6 s would give 0.6,
    // 1.8 and 3.0 s.
    for (int i = 0; i < 3; ++i) {
        const double t = (i + 0.5) * record.duration / 3;
        char name[64];
        // The time is padded to five characters, so 0.6 s gives "thumbs/0042_00.60.jpg" and the
        // files of one clip sort by time below 100 s.
        std::snprintf(name, sizeof name, "thumbs/0042_%05.2f.jpg", t);
        EXPECT_NEAR(record.thumbnails[i].t, std::round(t * 100) / 100, 1e-9);
        EXPECT_EQ(record.thumbnails[i].file, name);
        EXPECT_TRUE(std::filesystem::is_regular_file(project / record.thumbnails[i].file));
    }

    // The speech is heard, and its words label the speech chunks they fall in.
    ASSERT_TRUE(record.transcript.has_value());
    EXPECT_EQ(record.transcript->engine, "SpeechTranscriber");
    ASSERT_FALSE(record.transcript->words.empty());
    for (std::size_t i = 1; i < record.transcript->words.size(); ++i)
        EXPECT_LE(record.transcript->words[i - 1].a, record.transcript->words[i].a);
    ASSERT_TRUE(record.pauses.has_value());
    // The labels are removed from a copy and put on again from the recorded transcript. Equality
    // shows that the record's labels were made from these very words and that labelling changed
    // nothing else in the pauses.
    kestrune::PauseMap relabelled = *record.pauses;
    for (auto& chunk : relabelled.chunks) chunk.text.reset();
    kestrune::labelChunks(relabelled, *record.transcript);
    EXPECT_EQ(relabelled, *record.pauses);
    EXPECT_TRUE(std::any_of(record.pauses->chunks.begin(), record.pauses->chunks.end(),
                            [](const auto& c) { return c.text.has_value(); }));

    // The temporary WAV file existed, private, while the transcript ran, and is gone.
    EXPECT_EQ(duringTranscript.size(), 1u);
    EXPECT_EQ(mode, 0600u);
    EXPECT_TRUE(filesStarting(temporary, "kv_").empty());

    // The frame stages, which look at pictures on several workers, give what their one-engine forms give.
    ASSERT_TRUE(record.faces.has_value());
    EXPECT_EQ(record.faces->frameWidth, 320);
    EXPECT_EQ(record.faces->step, 0.25);
    // The whole tracks are compared for equality, so the result may not depend on the number of
    // workers. The arguments repeat the values the analysis uses, such as the default face step of
    // 0.25 s; if those change, they must change here as well.
    EXPECT_EQ(*record.faces,
              serially([&] { return kestrune::FaceTracker::track(clip, 320, 180, 0.25, 0, std::nullopt, 960, 0); }));
    EXPECT_EQ(record.orientation->suggestedExtraRotation, 0);
    ASSERT_TRUE(record.moments.has_value());
    EXPECT_EQ(*record.moments, serially([&] { return kestrune::Moments::scan(clip, record.duration, 0.5, 0); }));
    // The same comparison for the labels: scan each 0.5 s and keep up to 3 frames at least 1.5 s
    // apart.
    EXPECT_EQ(record.labels, serially([&] { return LabelReader::labels(clip, record.duration, 0.5, 3, 1.5, 0); }));
    ASSERT_FALSE(record.labels.empty());
    EXPECT_LE(record.labels.size(), 3u);
    // The words of all the label frames are joined, so it is enough that one frame reads the text
    // correctly.
    std::string read;
    for (const auto& frame : record.labels)
        for (const auto& w : frame.words) read += w.w + " ";
    EXPECT_THAT(read, HasSubstr("MARKET"));
    EXPECT_EQ(record.proxy, "proxies/0042.mp4");
    EXPECT_TRUE(std::filesystem::is_regular_file(project / "proxies/0042.mp4"));
}

// Which timings appear follows the options; a stage that does not run leaves no trace.
TEST_F(ClipAnalyzerTest, TimingKeysFollowTheOptions) {
    struct Case {
        const char* what;
        std::function<void(AnalysisOptions&)> set;
        std::vector<std::string> keys;
    };
    // These four stages run whatever the options say, so each case expects them.
    const std::vector<std::string> first = {"audio", "orientation", "pauses", "probe"};
    // Adds the four fixed keys and sorts, since the record gives its keys alphabetically.
    const auto plus = [&](std::vector<std::string> more) {
        more.insert(more.end(), first.begin(), first.end());
        std::sort(more.begin(), more.end());
        return more;
    };
    const std::vector<Case> cases = {
        {"nothing later, no thumbnails", [](AnalysisOptions& o) { o.thumbnails = 0; }, first},
        {"negative thumbnails", [](AnalysisOptions& o) { o.thumbnails = -2; }, first},
        {"thumbnails", [](AnalysisOptions& o) { o.thumbnails = 2; }, plus({"thumbnails"})},
        {"faces", [](AnalysisOptions& o) { o.thumbnails = 0, o.faces = true; }, plus({"faces"})},
        {"labels", [](AnalysisOptions& o) { o.thumbnails = 0, o.labels = true; }, plus({"labels"})},
        {"moments", [](AnalysisOptions& o) { o.thumbnails = 0, o.moments = true; }, plus({"moments"})},
        {"transcript", [](AnalysisOptions& o) { o.thumbnails = 0, o.transcript = true; }, plus({"transcript"})},
        {"proxy", [](AnalysisOptions& o) { o.thumbnails = 0, o.proxy = true; }, plus({"proxy"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisOptions options = bare();
        c.set(options);
        reports.clear();
        const ClipAnalysis record = analyze(fixtures->clipWithStereoAudio(), "clip", options);
        EXPECT_EQ(keys(record), c.keys);
        std::set<Stage> reported;
        // A set counts a stage once although it reports a start and an end. Its size must equal
        // the number of timings, so a stage that is off may not report either.
        for (const Report& r : reports) reported.insert(r.stage);
        EXPECT_EQ(reported.size(), c.keys.size());
        EXPECT_EQ(record.faces.has_value(), options.faces);
        EXPECT_EQ(record.moments.has_value(), options.moments);
        EXPECT_EQ(record.transcript.has_value(), options.transcript);
        EXPECT_EQ(record.proxy.has_value(), options.proxy);
        // The clamp keeps a request for -2 thumbnails from turning into a huge unsigned number.
        EXPECT_EQ(record.thumbnails.size(), static_cast<std::size_t>(std::max(options.thumbnails, 0)));
        EXPECT_EQ(std::filesystem::exists(project / "thumbs"), options.thumbnails > 0);
        EXPECT_EQ(std::filesystem::exists(project / "proxies"), options.proxy);
        // Both folders are removed so that the next case can tell whether its own run made them.
        std::filesystem::remove_all(project / "thumbs");
        std::filesystem::remove_all(project / "proxies");
    }
}

TEST_F(ClipAnalyzerTest, GivenNameIsUsedVerbatimAndLongClipsGetLongerThumbnailTimes) {
    // A tiny picture at 2 frames a second keeps a clip of over four minutes cheap to make. Its
    // middle is near 125.25 s, which needs six characters, so the five-character padding must grow
    // and not cut.
    const auto clip = fixtures->make("long.mp4", {"-f", "lavfi", "-i", "color=c=gray:size=32x32:rate=2:duration=250.5",
                                                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    AnalysisOptions options = bare();
    options.thumbnails = 1;
    const ClipAnalysis record = analyze(clip, "IMG_long clip", options);
    // A name that is given keeps its "IMG_" prefix; stripping is for ids taken from the file name.
    EXPECT_EQ(record.id, "IMG_long clip");
    ASSERT_EQ(record.thumbnails.size(), 1u);
    EXPECT_NEAR(record.thumbnails[0].t, std::round(record.duration / 2 * 100) / 100, 1e-9);
    EXPECT_TRUE(std::regex_match(record.thumbnails[0].file, std::regex(R"(thumbs/IMG_long clip_12\d\.\d\d\.jpg)")))
        << record.thumbnails[0].file;
    EXPECT_TRUE(std::filesystem::is_regular_file(project / record.thumbnails[0].file));
}

TEST_F(ClipAnalyzerTest, ClipWithoutSoundHasNoTranscriptStage) {
    const ClipAnalysis record = analyze(fixtures->clipWithoutAudio(), "quiet", AnalysisOptions{});
    // The envelope is present but holds no values, and the pauses are present but hold no chunks.
    // A reader of the record can thus not take a missing envelope as the sign of a silent clip.
    ASSERT_TRUE(record.envelope.has_value());
    EXPECT_EQ(record.envelope->hop, 0.01);
    EXPECT_TRUE(record.envelope->db.empty());
    ASSERT_TRUE(record.pauses.has_value());
    EXPECT_TRUE(record.pauses->chunks.empty());
    EXPECT_FALSE(record.transcript.has_value());
    EXPECT_EQ(record.timings.count("transcript"), 0u);
    // The stage is skipped, not failed, so there is no error key either.
    EXPECT_EQ(record.timings.count("transcript_error"), 0u);
    for (const Report& r : reports) EXPECT_NE(r.stage, Stage::transcript);
    EXPECT_EQ(record.proxy, "proxies/quiet.mp4");
}

// A transcription that fails is recorded and logged; the rest, the proxy included, still comes.
TEST_F(ClipAnalyzerTest, FailedTranscriptKeepsTheRestOfTheAnalysis) {
    struct Case {
        const char* what;
        std::function<void(ScriptedSpeech&)> set;
        const char* message;
        bool noTemporaryFolder = false;  // the WAV file cannot be written: the stage never starts
    };
    const std::vector<Case> cases = {
        {"locale not served", [](ScriptedSpeech& s) { s.served.reset(); }, "en-US"},
        {"recogniser fails", [](ScriptedSpeech& s) { s.fail = true; }, "the recogniser broke"},
        {"no temporary folder", [](ScriptedSpeech&) {}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each case keeps one case's failure out of the next. It must be in place
        // before the analysis, which picks up the member through fakeEngines().
        speech = std::make_shared<ScriptedSpeech>();
        c.set(*speech);
        // Points to a folder that does not exist. The setting is put back right after the run, so
        // later cases and checks use the real folder again.
        if (c.noTemporaryFolder) setenv("TMPDIR", (temporary / "missing").c_str(), 1);
        reports.clear();
        AnalysisOptions options = bare();
        options.transcript = options.proxy = true;
        ::testing::internal::CaptureStderr();
        const ClipAnalysis record = analyze(fixtures->clipWithStereoAudio(), "talk", options);
        const std::string log = ::testing::internal::GetCapturedStderr();
        setenv("TMPDIR", temporary.c_str(), 1);
        EXPECT_THAT(log, HasSubstr("transcript failed for talk: "));
        EXPECT_THAT(log, HasSubstr(c.message));
        // One line break means one line in the log: a failure is reported once.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        EXPECT_FALSE(record.transcript.has_value());
        // The key carries -1 as a marker, not a time, and takes the place of the usual
        // "transcript" key.
        EXPECT_EQ(record.timings.at("transcript_error"), -1);
        EXPECT_EQ(record.timings.count("transcript"), 0u);
        // The start is reported when the sound file was written, so the first two cases have it
        // and the third does not. The end is missing in each case, so a listener cannot rely on a
        // start being followed by an end.
        EXPECT_EQ(std::find(reports.begin(), reports.end(), Report{Stage::transcript, 0}) != reports.end(),
                  !c.noTemporaryFolder);
        EXPECT_TRUE(std::find(reports.begin(), reports.end(), Report{Stage::transcript, 1}) == reports.end());
        EXPECT_EQ(record.proxy, "proxies/talk.mp4");
        EXPECT_EQ(record.timings.count("proxy"), 1u);
        ASSERT_TRUE(record.pauses.has_value());
        // Without words there are no labels, but the pauses themselves are kept.
        for (const auto& chunk : record.pauses->chunks) EXPECT_FALSE(chunk.text.has_value());
        EXPECT_TRUE(filesStarting(temporary, "kv_").empty());
    }
}

// A proxy that cannot be written does not throw away the analysis, for SDR and HDR clips alike.
TEST_F(ClipAnalyzerTest, FailedProxyKeepsTheAnalysis) {
    for (const auto& clip : {fixtures->clipWithStereoAudio(), fixtures->hdrPQClip()}) {
        SCOPED_TRACE(clip.filename().string());
        // Clears what the first clip's run left, so the second starts from the same state.
        std::filesystem::remove_all(project);
        // A folder in the proxy's place, with something inside, cannot be replaced by the proxy file.
        std::filesystem::create_directories(project / "proxies" / "stuck.mp4" / "keep");
        reports.clear();
        AnalysisOptions options = bare();
        // The faces are switched on to show that the results of an earlier stage outlive the
        // failed export.
        options.proxy = options.faces = true;
        ::testing::internal::CaptureStderr();
        const ClipAnalysis record = analyze(clip, "stuck", options);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr("proxy failed for stuck: "));
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        EXPECT_FALSE(record.proxy.has_value());
        EXPECT_EQ(record.timings.count("proxy"), 0u);
        EXPECT_EQ(record.timings.count("faces"), 1u);
        EXPECT_TRUE(record.faces.has_value());
        // As with a failed transcript, the start of the stage is reported and the end is not. Here
        // the timing key is missing as well, and the log line is the sign of the failure.
        EXPECT_TRUE(std::find(reports.begin(), reports.end(), Report{Stage::proxy, 0}) != reports.end());
        EXPECT_TRUE(std::find(reports.begin(), reports.end(), Report{Stage::proxy, 1}) == reports.end());
    }
}

// A killed analysis leaves its unfinished proxy and thumbnails behind; the clip's next analysis removes them
// and leaves every other clip's files alone.
TEST_F(ClipAnalyzerTest, NextAnalysisRemovesWhatAKilledOneLeftBehind) {
    std::filesystem::create_directories(project / "proxies");
    std::filesystem::create_directories(project / "thumbs");
    // Unfinished files carry the final name followed by ".part-" and digits; for a thumbnail the
    // final name includes the time.
    const std::vector<std::string> gone = {"proxies/clip.mp4.part-123", "thumbs/clip_00.50.jpg.part-7"};
    // Near misses that must survive. "clip_b" is another clip's name that begins with "clip_", so
    // what follows the underscore has to be a time; "clipper" merely shares the first letters;
    // ".part-x" has no digits; and finished files stay.
    const std::vector<std::string> kept = {
        "proxies/clip.mp4",          "proxies/other.mp4.part-5",    "proxies/clip.mp4.mp4.part-5",
        "proxies/clip.mp4.part-x",   "thumbs/clip_b_00.50.jpg.part-1", "thumbs/clipper_00.50.jpg.part-2",
        "thumbs/clip_00.50.jpg",     "thumbs/other_00.50.jpg.part-3"};
    for (const auto& list : {gone, kept})
        for (const std::string& file : list) std::ofstream(project / file) << "x";
    // The proxy is off in this run, yet its leftover has to go too, so the clearing does not
    // depend on the stages chosen.
    analyze(fixtures->clipWithStereoAudio(), "clip", bare());
    for (const std::string& file : gone) EXPECT_FALSE(std::filesystem::exists(project / file)) << file;
    for (const std::string& file : kept) EXPECT_TRUE(std::filesystem::exists(project / file)) << file;
}

TEST_F(ClipAnalyzerTest, HDRClipGetsItsProxy) {
    AnalysisOptions options = bare();
    options.proxy = true;
    const ClipAnalysis record = analyze(fixtures->hdrPQClip(), "hdr", options);
    EXPECT_TRUE(record.media.hdr);
    EXPECT_EQ(record.proxy, "proxies/hdr.mp4");
    // Opening the proxy as a video shows that it is a readable file and not just present.
    kestrune::FrameGenerator proxy(project / "proxies/hdr.mp4");
    EXPECT_EQ(proxy.width(), 320);
    EXPECT_EQ(proxy.height(), 180);
    // A second analysis replaces the proxy.
    const auto before = std::filesystem::last_write_time(project / "proxies/hdr.mp4");
    analyze(fixtures->hdrPQClip(), "hdr", options);
    EXPECT_GE(std::filesystem::last_write_time(project / "proxies/hdr.mp4"), before);
}

// Files that are not media end the analysis with a clear error, before anything is written.
TEST_F(ClipAnalyzerTest, BrokenFilesFailClearly) {
    const std::vector<std::filesystem::path> files = {fixtures->randomBytes(), fixtures->emptyFile(),
                                                      fixtures->folder() / "missing.mp4"};
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        reports.clear();
        // A try block takes the place of EXPECT_THROW so that the message can be read: it has to
        // name the file. If nothing is thrown, ADD_FAILURE marks the test as failed.
        try {
            analyze(file, "broken", AnalysisOptions{});
            ADD_FAILURE() << "no error";
        } catch (const kestrune::MediaError& error) {
            EXPECT_THAT(error.what(), HasSubstr(file.filename().string()));
        }
        // Probing has begun and not ended, and no other stage was reached.
        EXPECT_EQ(reports, (std::vector<Report>{{Stage::probe, 0}}));
        EXPECT_FALSE(std::filesystem::exists(project / "thumbs"));
    }
    // A clip whose index is gone: whatever stage fails, it fails with an error, not a crash.
    EXPECT_ANY_THROW(analyze(fixtures->truncatedClip(), "cut", AnalysisOptions{}));
}

TEST_F(ClipAnalyzerTest, ThumbsFolderThatCannotBeMadeEndsTheAnalysis) {
    // A plain file in the folder's place makes creating the folder fail. Unlike a failed proxy or
    // transcript, this ends the analysis, and it does so before the thumbnails stage reports its
    // start.
    std::ofstream(project / "thumbs") << "a file in the way";
    EXPECT_THROW(analyze(fixtures->clipWithoutAudio(), "x", bare()), std::filesystem::filesystem_error);
    for (const Report& r : reports) EXPECT_NE(r.stage, Stage::thumbnails);
}

// A name that would lead the thumbnails and the proxy out of their folders, and a face step that
// cannot step, are refused before anything runs.
TEST_F(ClipAnalyzerTest, BadArgumentsAreRefused) {
    EXPECT_THROW(analyze(fixtures->clipWithoutAudio(), "../escape", AnalysisOptions{}), std::invalid_argument);
    // The length must be given, or the string would end at the zero byte and become the valid name
    // "a". The zero byte is refused because a C path would be cut there.
    EXPECT_THROW(analyze(fixtures->clipWithoutAudio(), std::string("a\0b", 3), AnalysisOptions{}),
                 std::invalid_argument);
    // NaN is a case of its own: it is not less than or equal to zero, so a check written only that
    // way would accept it.
    for (const double step : {0.0, -1.0, std::nan("")}) {
        AnalysisOptions options;
        options.faceStep = step;
        EXPECT_THROW(analyze(fixtures->clipWithoutAudio(), "x", options), std::invalid_argument) << step;
    }
    // The refusal comes before the first report and before anything is written to the project.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(std::filesystem::is_empty(project));
}

// A stop request ends the analysis at the next check with Cancelled, leaving no temporary file.
TEST_F(ClipAnalyzerTest, StopRequestCancels) {
    // The stop is requested from inside the progress call that starts a stage, so the moment is
    // exact and does not depend on timing. The last report must then be that same start: the stage
    // may not report its end, nor may another begin.
    for (const Stage at : {Stage::probe, Stage::faces, Stage::moments, Stage::transcript, Stage::proxy}) {
        SCOPED_TRACE(std::string(ClipAnalyzer::rawValue(at)));
        std::stop_source source;
        reports.clear();
        AnalysisOptions options;
        options.thumbnails = 1;
        EXPECT_THROW(ClipAnalyzer::analyze(fixtures->clipWithStereoAudio(), "stop", project, options,
                                           [&](Stage s, double f) {
                                               reports.push_back({s, f});
                                               if (s == at && f == 0) source.request_stop();
                                           },
                                           source.get_token(), fakeEngines()),
                     ClipAnalyzer::Cancelled);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), (Report{at, 0}));
        EXPECT_TRUE(filesStarting(temporary, "kv_").empty());
    }
    // A stop that was requested before the call ends the analysis before even probing is reported.
    std::stop_source stopped;
    stopped.request_stop();
    reports.clear();
    EXPECT_THROW(analyze(fixtures->clipWithStereoAudio(), "stop", bare(), stopped.get_token()),
                 ClipAnalyzer::Cancelled);
    EXPECT_TRUE(reports.empty());
}

// A recogniser that holds on to its audio until it is let go or stopped (at most 30 s), telling when it
// has begun and whether a stop ended it.
class HeldSpeech : public SpeechEngine {
public:
    std::optional<std::string> supportedLocale(const std::string&) const override { return "en_US"; }
    double sampleRate() const override { return 16000; }
    // An empty stop token can never be stopped, so this form waits for release() or the time
    // limit.
    std::vector<Word> recognise(const kestrune::MonoAudio& audio, const std::string& locale) override {
        return recogniseUnlessStopped(audio, locale, {});
    }
    std::vector<Word> recogniseUnlessStopped(const kestrune::MonoAudio&, const std::string&,
                                             std::stop_token stop) override {
        // The mutex guards the three flags, which are written on the recognising thread and read
        // or set from the test's thread.
        std::unique_lock lock(mutex_);
        listening_ = true;
        changed_.notify_all();
        // The wait ends on release, on a stop or after 30 s, whichever comes first. The overload
        // that takes a stop token exists for condition_variable_any, not for the plain
        // condition_variable.
        changed_.wait_for(lock, stop, std::chrono::seconds(30), [this] { return released_; });
        // The stop is looked at after the wait, so it wins even if the engine was released as
        // well. After a timeout without a stop the word is returned as usual.
        if (stop.stop_requested()) {
            stopped_ = true;
            throw kestrune::SpeechEngineError("stopped");
        }
        return {{"hello", 0.2, 0.6, 0.9}};
    }
    /// Whether recognising began within `seconds`.
    bool waitListening(int seconds) {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so a recogniser that began earlier is noticed at
        // once. On a timeout the result is false.
        return changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return listening_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool listening_ = false, released_ = false, stopped_ = false;
};

// The transcript is heard while the pictures are looked at, and still reported at its turn after them.
TEST_F(ClipAnalyzerTest, TranscriptIsHeardBesideThePictureStages) {
    auto engines = fakeEngines();
    auto held = std::make_shared<HeldSpeech>();
    engines.speech = held;
    AnalysisOptions options;
    options.proxy = false;
    bool heardBeside = false;
    const ClipAnalysis record = ClipAnalyzer::analyze(
        fixtures->clipWithStereoAudio(), "beside", project, options,
        [&](Stage s, double f) {
            reports.push_back({s, f});
            // This call blocks the analysis at the start of the faces stage until the recogniser
            // has begun. If the transcript started at its own turn only, the wait would run out
            // after 20 s and give false.
            if (s == Stage::faces && f == 0) heardBeside = held->waitListening(20);
            // The recogniser is let go after the moments, so the transcript cannot be ready before
            // the picture stages end. Calling release() earlier would no longer show the order of
            // the reports.
            if (s == Stage::moments && f == 1) held->release();
        },
        {}, engines);
    EXPECT_TRUE(heardBeside);
    ASSERT_TRUE(record.transcript.has_value());
    ASSERT_EQ(record.transcript->words.size(), 1u);
    EXPECT_EQ(record.transcript->words[0].w, "hello");
    ASSERT_GE(reports.size(), 4u);
    // With the proxy off, the transcript is the last stage, so its two reports must close the
    // list.
    EXPECT_EQ(reports[reports.size() - 2], (Report{Stage::transcript, 0}));
    EXPECT_EQ(reports.back(), (Report{Stage::transcript, 1}));
}

// An analysis that ends early, stopped or failing, stops the transcript it was hearing beside the pictures
// and leaves no temporary file.
TEST_F(ClipAnalyzerTest, AnAnalysisThatEndsEarlyStopsItsTranscript) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "thumbs folder in the way" : "stop at the faces");
        // The second round needs a project without the "thumbs" folder that the first may have
        // made, since it puts a file in that place.
        std::filesystem::remove_all(project);
        std::filesystem::create_directories(project);
        if (failing) std::ofstream(project / "thumbs") << "a file in the way";
        auto engines = fakeEngines();
        auto held = std::make_shared<HeldSpeech>();
        engines.speech = held;
        AnalysisOptions options;
        options.thumbnails = 1;
        std::stop_source source;
        const auto run = [&] {
            ClipAnalyzer::analyze(fixtures->clipWithStereoAudio(), "early", project, options,
                                  [&](Stage s, double f) {
                                      // Waits until the recogniser is listening, so that there is
                                      // a running transcript to stop. In the failing round the
                                      // folder error comes before the faces stage, so the stop
                                      // request on the next line is not reached.
                                      if (s == Stage::orientation && f == 1) held->waitListening(20);
                                      if (s == Stage::faces && f == 0) source.request_stop();
                                  },
                                  source.get_token(), engines);
        };
        const auto started = std::chrono::steady_clock::now();
        if (failing)
            EXPECT_THROW(run(), std::filesystem::filesystem_error);
        else
            EXPECT_THROW(run(), ClipAnalyzer::Cancelled);
        // The recogniser would hold on for 30 s if nobody stopped it, so finishing within 20 s
        // shows that the end of the analysis did not wait for it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        // In the failing round the test requests no stop itself, so the one the recogniser saw was
        // passed on by the analysis when it ended.
        EXPECT_TRUE(held->stopped());
        EXPECT_TRUE(filesStarting(temporary, "kv_").empty());
    }
}

// Faces lying on their side turn the later stages' frames: thumbnails, face frames and label frames.
TEST_F(ClipAnalyzerTest, SidewaysFacesTurnTheLaterStages) {
    auto engines = fakeEngines();
    engines.faces = std::make_shared<SidewaysFace>();
    AnalysisOptions options = bare();
    options.thumbnails = 1;
    options.faces = options.labels = true;
    // The clip's tag already turns it by 90 degrees, to 180x320. The lying faces ask for 90 more,
    // so later frames are 320x180 again, while the media entry keeps the size that follows from
    // the tag.
    const ClipAnalysis record =
        ClipAnalyzer::analyze(fixtures->rotatedClip(90), "side", project, options, {}, {}, engines);
    EXPECT_EQ(record.media.rotationDegrees, 90);
    EXPECT_EQ(record.media.width, 180);
    EXPECT_EQ(record.media.height, 320);
    ASSERT_TRUE(record.orientation.has_value());
    EXPECT_EQ(record.orientation->taggedDegrees, 90);
    // Five pictures were sampled and each gave a roll of 90, which makes the suggested turn 90.
    EXPECT_EQ(record.orientation->faceRollsDegrees.size(), 5u);
    EXPECT_EQ(record.orientation->suggestedExtraRotation, 90);

    ASSERT_EQ(record.thumbnails.size(), 1u);
    kestrune::FrameGenerator thumb(project / record.thumbnails[0].file);
    EXPECT_EQ(thumb.width(), 320);  // landscape again, and never enlarged
    EXPECT_EQ(thumb.height(), 180);

    ASSERT_TRUE(record.faces.has_value());
    EXPECT_EQ(record.faces->frameWidth, 320);
    EXPECT_EQ(record.faces->frameHeight, 180);
    ASSERT_FALSE(record.faces->samples.empty());
    EXPECT_EQ(record.faces->samples[0].w, 80);  // a quarter of the turned frame's width, in full pixels
    // The text engine reads nothing here, and the frame is still recorded, with the turned size.
    ASSERT_EQ(record.labels.size(), 1u);
    EXPECT_EQ(record.labels[0].width, 320);
    EXPECT_EQ(record.labels[0].height, 180);
}

TEST_F(ClipAnalyzerTest, FaceTrackOfATenSecondClip) {
    const auto clip = fixtures->make("ten.mp4", {"-f", "lavfi", "-i", "color=c=gray:size=32x32:rate=10:duration=10",
                                                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    NoFaces detector;
    // Ten seconds at 0.25 s give 40 samples, from 0 to 9.75; the end itself is not sampled. A
    // sample without a face stays in the track with no position, so the spacing remains even.
    const kestrune::FaceTrack track = kestrune::FaceTracker::track(detector, clip, 32, 32, 0.25, 0, std::nullopt, 960, 0);
    EXPECT_EQ(track.step, 0.25);
    ASSERT_EQ(track.samples.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_NEAR(track.samples[i].t, 0.25 * i, 1e-9);
        EXPECT_FALSE(track.samples[i].x.has_value());
    }
    EXPECT_THROW(kestrune::FaceTracker::track(detector, fixtures->randomBytes(), 32, 32, 0.25, 0, std::nullopt, 960, 0),
                 kestrune::MediaError);
}

TEST_F(ClipAnalyzerTest, VeryShortClipHasNoLabelsButALabelsTiming) {
    // At 0.2 s the clip is too short for a single scan time, so the text engine is not called. The
    // stage still ran, which is why its timing is there while the labels are empty.
    const auto clip = fixtures->make("short.mp4", {"-f", "lavfi", "-i", "color=c=gray:size=32x32:rate=30:duration=0.2",
                                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    AnalysisOptions options = bare();
    options.labels = true;
    const ClipAnalysis record = analyze(clip, "short", options);
    EXPECT_TRUE(record.labels.empty());
    EXPECT_EQ(record.timings.count("labels"), 1u);
    EXPECT_EQ(text->read, 0);
}

// Pictures looked at by several workers come back in time order, as one worker gives them.
TEST_F(ClipAnalyzerTest, ParallelFramesKeepTimeOrder) {
    const auto clip = fixtures->numberedFramesClip();
    std::vector<double> times;
    // The times run from 2.9 down to 0, so an answer in the order of asking would show up at once.
    for (int i = 0; i < 30; ++i) times.push_back(0.1 * (29 - i));  // asked in reverse
    times.push_back(99);                                          // past the end: left out
    const auto pass = [&](std::size_t workers) {
        kestrune::FrameGenerator generator(clip);
        // One slot for each time asked. Workers write to different slots, so these writes need no
        // lock; the set of worker numbers is shared and does.
        std::vector<std::pair<double, int>> seen(times.size());
        std::set<std::size_t> used;
        std::mutex mutex;
        const std::size_t n = kestrune::ParallelFrames::forEach(
            generator, times, workers, [&](std::size_t worker, std::size_t index, double t, Bitmap&& picture) {
                // The index counts the pictures in time order, not in the order of the request.
                // The corner pixel's first channel is kept with the time, so the comparison covers
                // the pictures too.
                seen[index] = {t, picture.pixel(0, 0)[0]};
                std::lock_guard lock(mutex);
                used.insert(worker);
            });
        // The returned count is the number of pictures delivered. Cutting the list to it drops the
        // slot of the time past the end: 31 asked, 30 kept.
        seen.resize(n);
        EXPECT_LE(used.size(), workers);
        return seen;
    };
    const auto one = pass(1);
    ASSERT_EQ(one.size(), 30u);
    for (std::size_t i = 1; i < one.size(); ++i) EXPECT_LT(one[i - 1].first, one[i].first);
    // Four workers must give the same times and pixels as one.
    EXPECT_EQ(pass(4), one);

    // A failing worker ends the pass with its error; a stop request ends it early.
    kestrune::FrameGenerator generator(clip);
    // The error is thrown on a worker and has to reach the calling thread as the same type; left
    // on a std::thread it would end the process.
    EXPECT_THROW(kestrune::ParallelFrames::forEach(generator, times, 3,
                                                   [](std::size_t, std::size_t index, double, Bitmap&&) {
                                                       if (index == 5) throw std::runtime_error("worker broke");
                                                   }),
                 std::runtime_error);
    std::stop_source stop;
    stop.request_stop();
    kestrune::FrameGenerator again(clip);
    // The stop was requested beforehand, so no picture is delivered and the count is 0.
    EXPECT_EQ(kestrune::ParallelFrames::forEach(again, times, 3, [](std::size_t, std::size_t, double, Bitmap&&) {},
                                                stop.get_token()),
              0u);
}

TEST(LabelReaderScan, ScanTimes) {
    // The first time is 0.2 s and the others follow at the step: 0.2 + 19 * 0.5 = 9.7. The next
    // would be 10.2, past the end.
    const auto ten = LabelReader::scanTimes(10, 0.5);
    ASSERT_EQ(ten.size(), 20u);
    EXPECT_DOUBLE_EQ(ten.front(), 0.2);
    EXPECT_DOUBLE_EQ(ten.back(), 9.7);
    EXPECT_TRUE(LabelReader::scanTimes(0.25, 0.5).empty());
    // A clip of 0.3 s gives no time even though 0.2 lies inside it.
    EXPECT_TRUE(LabelReader::scanTimes(0.3, 0.5).empty());
    // A long clip is scanned about 400 times at a longer step.
    const auto hour = LabelReader::scanTimes(3600, 0.5);
    EXPECT_LE(hour.size(), 401u);
    EXPECT_GE(hour.size(), 399u);
}

TEST(LabelReaderScan, ChoiceKeepsTheSharpestApart) {
    struct Case {
        const char* what;
        std::vector<LabelReader::Scan> scans;
        int count;
        std::vector<double> chosen;
    };
    // Each entry is a time and a score, and the required spacing is 1.5 s. In the second case 0.2
    // is taken first, 1.4 is 1.2 s away and dropped, and 1.7 is just far enough. In the third the
    // scores 9 and 7 win, and their times are returned in rising order.
    const std::vector<Case> cases = {
        {"equal scores 1.2 s apart: the earlier", {{0.2, 5}, {1.4, 5}}, 3, {0.2}},
        {"exactly the spacing apart is allowed", {{0.2, 5}, {1.4, 5}, {1.7, 5}}, 3, {0.2, 1.7}},
        {"sharpest first, in time order", {{0.2, 1}, {2.2, 9}, {4.2, 3}, {6.2, 7}}, 2, {2.2, 6.2}},
        {"no scans", {}, 3, {}},
        {"count 0", {{0.2, 1}}, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(LabelReader::choose(c.scans, c.count, 1.5), c.chosen) << c.what;
}

TEST(PauseLabels, WordsLabelTheChunksTheirMiddlesFallIn) {
    // A word belongs to a chunk when its middle lies in the chunk widened by 0.05 s at both ends,
    // the ends included. The first chunk accepts 0.95 to 2.05 and the second 2.03 to 3.05, so a
    // middle of 2.05 labels both.
    kestrune::PauseMap map;
    map.chunks = {{1.0, 2.0, std::nullopt}, {2.08, 3.0, "stale"}, {5.0, 6.0, "stale"}};
    kestrune::Transcript transcript;
    transcript.words = {
        {"early", 0.9, 0.94, std::nullopt},   // middle 0.92: 0.08 before the first chunk
        {"close", 0.96, 0.98, std::nullopt},  // middle 0.97: 0.03 before it
        {"inside", 1.2, 1.6, std::nullopt},
        {"shared", 2.02, 2.08, std::nullopt},  // middle 2.05: in both widened windows
        {"end", 3.04, 3.06, std::nullopt},     // middle 3.05: on the widened end
    };
    kestrune::labelChunks(map, transcript);
    EXPECT_EQ(map.chunks[0].text, "close inside shared");
    EXPECT_EQ(map.chunks[1].text, "shared end");
    // Labelling first drops what was there: a chunk without words loses its old text instead of
    // keeping it.
    EXPECT_EQ(map.chunks[2].text, std::nullopt);

    // The same holds for an empty transcript, so labelling again with other words leaves nothing
    // of the earlier ones.
    kestrune::labelChunks(map, kestrune::Transcript{});
    for (const auto& chunk : map.chunks) EXPECT_EQ(chunk.text, std::nullopt);
    kestrune::PauseMap empty;
    kestrune::labelChunks(empty, transcript);
    EXPECT_TRUE(empty.chunks.empty());
}

TEST(ClipAnalyzerRotated, QuarterTurns) {
    // The values 0 to 2 and 10 to 12 differ for each pixel, so a wrong move or a mirrored picture
    // cannot pass unnoticed in the comparisons of whole images.
    Bitmap image(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) image.pixel(x, y)[0] = static_cast<std::uint8_t>(10 * y + x);
    EXPECT_EQ(ClipAnalyzer::rotated(image, 0).rgba, image.rgba);
    // Angles count modulo a full turn: 360 leaves the picture as it is, and further down -90
    // equals 270.
    EXPECT_EQ(ClipAnalyzer::rotated(image, 360).rgba, image.rgba);
    const Bitmap right = ClipAnalyzer::rotated(image, 90);
    EXPECT_EQ(right.width, 2);
    EXPECT_EQ(right.height, 3);
    EXPECT_EQ(right.pixel(1, 0)[0], 0);  // the top-left corner goes to the top right
    EXPECT_EQ(ClipAnalyzer::rotated(image, -90).rgba, ClipAnalyzer::rotated(image, 270).rgba);
    const Bitmap down = ClipAnalyzer::rotated(image, 180);
    EXPECT_EQ(down.width, 3);
    EXPECT_EQ(down.height, 2);
    EXPECT_EQ(down.pixel(2, 1)[0], 0);
}

// Sound in a container whose name says video is analysed as an audio file.
TEST_F(ClipAnalyzerTest, AudioFilesGetTheAudioRecord) {
    // A tone for 0.6 s and then silence up to 1 s. The comma inside lt() is escaped because a bare
    // comma separates filters.
    const auto ogg = ffmpegFile("voice.ogg", {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)*lt(t\\,0.6):s=16000:d=1",
                                              "-c:a", "libvorbis"});
    for (const auto& file : {ogg, fixtures->audioOnlyM4A()}) {
        SCOPED_TRACE(file.filename().string());
        reports.clear();
        const ClipAnalysis record = analyze(file, std::nullopt, AnalysisOptions{});
        // Neither file name begins with "IMG_", so the id is the whole name without its extension.
        EXPECT_EQ(record.id, file.stem().string());
        EXPECT_EQ(record.kind, kestrune::MediaKind::audio);
        // The tolerance allows for the padding that audio codecs add at the ends.
        EXPECT_NEAR(record.duration, 1.0, 0.05);
        ASSERT_TRUE(record.envelope.has_value());
        // One value for each 0.01 s makes about 100 for a second of sound.
        EXPECT_NEAR(static_cast<double>(record.envelope->db.size()), 100, 3);
        ASSERT_TRUE(record.transcript.has_value());
        EXPECT_EQ(record.transcript->words.size(), 1u);
        // Sound files do not go through the stages, so they leave neither timings nor progress
        // reports. A caller that shows progress gets no call for them.
        EXPECT_TRUE(record.timings.empty());
        EXPECT_TRUE(record.thumbnails.empty());
        EXPECT_FALSE(record.proxy.has_value());
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(filesStarting(temporary, "kv_").empty());
    }
    // Transcript off: no temporary file; a failing recogniser leaves the transcript out quietly.
    AnalysisOptions off;
    off.transcript = false;
    EXPECT_FALSE(analyze(ogg, "a", off).transcript.has_value());
    auto engines = fakeEngines();
    // Set after the engines were put together, which works because the engine in the list is this
    // same object.
    speech->fail = true;
    ::testing::internal::CaptureStderr();
    const ClipAnalysis failed = ClipAnalyzer::analyzeAudioFile(ogg, "a", AnalysisOptions{}, engines);
    // Unlike a failed transcript of a video clip, this one writes no log line and leaves no error
    // key in the timings.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(failed.transcript.has_value());
    EXPECT_TRUE(failed.timings.empty());
    EXPECT_TRUE(filesStarting(temporary, "kv_").empty());
}

TEST_F(ClipAnalyzerTest, PhotosGetThePhotoRecord) {
    const auto photo = ffmpegFile("IMG_7.png", {"-f", "lavfi", "-i", "testsrc2=size=640x480", "-frames:v", "1"});
    AnalysisOptions options;
    const ClipAnalysis record = analyze(photo, std::nullopt, options);
    // The same prefix rule as for clips: "IMG_7.png" gives "7".
    EXPECT_EQ(record.id, "7");
    EXPECT_EQ(record.source, "IMG_7.png");
    EXPECT_EQ(record.kind, kestrune::MediaKind::photo);
    // A photo has no length and no frame rate, so both are 0, and its thumbnail, its label frame
    // and its one moment stand for the whole picture.
    EXPECT_EQ(record.duration, 0);
    EXPECT_EQ(record.media.width, 640);
    EXPECT_EQ(record.media.height, 480);
    EXPECT_EQ(record.media.codec, "png");
    EXPECT_EQ(record.media.fps, 0);
    ASSERT_EQ(record.thumbnails.size(), 1u);
    EXPECT_EQ(record.thumbnails[0].t, 0);
    EXPECT_EQ(record.thumbnails[0].file, "thumbs/7_00.00.jpg");
    kestrune::FrameGenerator thumb(project / "thumbs/7_00.00.jpg");
    // The thumbnail is reduced from 640 to 360 pixels, while the label frame below keeps the
    // photo's full width.
    EXPECT_EQ(thumb.width(), 360);
    ASSERT_EQ(record.labels.size(), 1u);
    EXPECT_EQ(record.labels[0].width, 640);
    EXPECT_EQ(record.labels[0].t, 0);
    ASSERT_TRUE(record.moments.has_value());
    ASSERT_EQ(record.moments->size(), 1u);
    EXPECT_EQ((*record.moments)[0].sharpness, 1);
    EXPECT_FALSE(record.envelope.has_value());
    EXPECT_FALSE(record.faces.has_value());
    EXPECT_FALSE(record.proxy.has_value());
    EXPECT_TRUE(record.timings.empty());
    EXPECT_TRUE(reports.empty());

    // The folder of the first run is removed, so the last check of the second run can show that
    // none is made when no thumbnails are wanted.
    std::filesystem::remove_all(project / "thumbs");
    AnalysisOptions none = bare();
    none.thumbnails = 0;
    const ClipAnalysis plain = analyze(photo, "p", none);
    EXPECT_TRUE(plain.thumbnails.empty());
    EXPECT_TRUE(plain.labels.empty());
    EXPECT_FALSE(plain.moments.has_value());
    EXPECT_FALSE(std::filesystem::exists(project / "thumbs"));

    const auto fake = fixtures->folder() / "broken.jpg";
    std::ofstream(fake) << "not a picture at all";
    // Caught by hand to compare the whole message. It names the file without its folder, and the
    // type is RenderError, where a broken clip gives MediaError.
    try {
        analyze(fake, "b", options);
        ADD_FAILURE() << "no error";
    } catch (const kestrune::RenderError& error) {
        EXPECT_STREQ(error.what(), "can't read photo broken.jpg");
    }
}

}  // namespace
