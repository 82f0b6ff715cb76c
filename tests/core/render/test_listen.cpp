/*
 * Checks that a stretch of an edit is mixed, written to a short-lived WAV file and given to a
 * speech recogniser, and that the words come back placed on the edit's timeline. ListenTest points
 * TMPDIR at a folder of its own and makes an 8 second tone as media. FakeEngine notes, while it is
 * being called, the audio it got and the listening files then on disk; the tests read these notes
 * once Listen::listen has returned or thrown. Listen::window and Listen::stretch are also called
 * directly, for the cutting and the downsampling. The last test passes no engine and so uses the
 * default one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/analysis/SpeechEngine.h"
#include "KestruneCore/analysis/Transcriber.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Listen.h"
#include "KestruneCore/render/VoiceBuilder.h"
#include "tests/support/core/MediaFixtures.h"

extern char** environ;

using kestrune::EditDocument;
using kestrune::SpeechEngine;
namespace Listen = kestrune::Listen;
namespace fs = std::filesystem;

namespace {

/// The listening files now in a folder.
std::vector<fs::path> listeningFiles(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with("listen-") && e.path().extension() == ".wav") out.push_back(e.path());
    return out;
}

/// A scripted recogniser that notes what it was given and what the temporary folder held meanwhile.
class FakeEngine : public SpeechEngine {
public:
    // Must name an existing folder before the engine is used, because recognise lists it and
    // directory_iterator throws on a missing path.
    fs::path folder;
    std::vector<Word> words;
    bool fail = false;
    // The answer to whatever locale is asked for; when reset to nullopt, listen fails with
    // Transcriber::Failure.
    std::optional<std::string> served = "en_US";
    kestrune::MonoAudio heard;
    std::vector<fs::path> filesDuring;
    // Stays 0 unless exactly one listening file was there to look at, so the check for 0600 cannot
    // pass without a file.
    unsigned modeDuring = 0;

    std::optional<std::string> supportedLocale(const std::string&) const override { return served; }
    double sampleRate() const override { return 16000; }
    std::vector<Word> recognise(const kestrune::MonoAudio& audio, const std::string&) override {
        // Audio and folder are noted before the scripted failure, so a test can tell that the file
        // existed when the recogniser threw.
        heard = audio;
        filesDuring = listeningFiles(folder);
        struct stat st {};
        if (filesDuring.size() == 1 && ::stat(filesDuring[0].c_str(), &st) == 0) modeDuring = st.st_mode & 0777;
        if (fail) throw kestrune::SpeechEngineError("recogniser broke");
        return words;
    }
};

class ListenTest : public ::testing::Test {
protected:
    kestrune::testing::MediaFixtures fixtures;
    fs::path temp;
    std::optional<std::string> savedTemp;
    std::map<std::string, fs::path> media;
    FakeEngine engine;

    void SetUp() override {
        temp = fixtures.folder() / "tmp";
        fs::create_directory(temp);
        // The value is copied into a string before setenv, which may invalidate the pointer from
        // getenv. If TMPDIR was not set, savedTemp stays empty and TearDown unsets the variable
        // again.
        if (const char* t = std::getenv("TMPDIR")) savedTemp = t;
        ::setenv("TMPDIR", temp.c_str(), 1);
        engine.folder = temp;
        media["tone"] = fixtures.make("tone.wav", {"-f", "lavfi", "-i", "aevalsrc='0.2*sin(2*PI*440*t)':s=48000:d=8", "-c:a", "pcm_f32le"});
    }
    void TearDown() override {
        if (savedTemp) ::setenv("TMPDIR", savedTemp->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    /// Four pieces of two seconds each: an 8 s edit with joins at 2, 4 and 6.
    static EditDocument fourPieces() {
        EditDocument doc;
        for (int i = 0; i < 4; ++i) {
            EditDocument::Piece p;
            // Piece i plays 2i to 2i + 2 of the clip at that same place in the edit, so clip time
            // equals edit time: piece 1 is 2..4 in both. The expected cuts in the window test rest
            // on this.
            p.clip = "tone", p.in = 2.0 * i, p.out = 2.0 * i + 2;
            doc.pieces.push_back(p);
        }
        return doc;
    }
};

}  // namespace

TEST_F(ListenTest, StretchIsMixedDownSampledAndTranscribedOnTheTimeline) {
    const EditDocument doc = fourPieces();
    // The engine counts from the start of the stretch: with the stretch at 3.0, the time 0.25
    // becomes 3.25 and 1.5 becomes 4.5.
    engine.words = {{"hello", 0.25, 0.5, 0.9}, {"there", 1.2, 1.5, std::nullopt}};
    const Listen::Result r = Listen::listen(doc, media, 3.0, 5.0, engine);

    EXPECT_EQ(r.duration, 2.0);
    EXPECT_EQ(r.joins, std::vector<double>{4.0});
    ASSERT_EQ(r.transcript.words.size(), 2u);
    EXPECT_EQ(r.transcript.words[0].a, 3.25);
    EXPECT_EQ(r.transcript.words[1].b, 4.5);
    EXPECT_EQ(r.transcript.engine, "SpeechTranscriber");

    // 32,000 averaged samples and a second of silence reached the recogniser, through the WAV file.
    ASSERT_EQ(engine.heard.samples.size(), 48000u);
    const auto mix = kestrune::VoiceBuilder{doc, kestrune::VoiceBuilder::mediaLookup(media)}.mix().samples;
    const auto expected = Listen::stretch(mix, 3.0, 5.0);
    // The stretch's window is mixed alone: its loudness is set over the window, within a fraction of a
    // per cent of the whole mix's for this steady tone.
    for (std::size_t i = 0; i < 32000; i += 101)
        ASSERT_NEAR(engine.heard.samples[i], expected.samples[i], 2.0 / 32767 + 0.005 * std::fabs(expected.samples[i])) << i;  // 16-bit file
    for (std::size_t i = 32000; i < 48000; ++i) ASSERT_EQ(engine.heard.samples[i], 0.0f);

    // The file was private while it lived and is gone afterwards.
    EXPECT_EQ(engine.filesDuring.size(), 1u);
    EXPECT_EQ(engine.modeDuring, 0600u);
    EXPECT_TRUE(listeningFiles(temp).empty());
}

TEST_F(ListenTest, OnlyTheStretchOfALongEditIsMixed) {
    // Seven hours of pieces: more than a whole mix may hold. Two seconds of it are heard all the same.
    EditDocument doc;
    for (int i = 0; i < 3150; ++i) {
        EditDocument::Piece p;
        p.clip = "tone", p.in = 0, p.out = 8;
        doc.pieces.push_back(p);
    }
    // 3150 pieces of 8 s make 25,200 s. If the limit were raised above that, the test would no
    // longer show that the whole edit is left unmixed, so it stops here.
    ASSERT_GT(doc.duration(), kestrune::VoiceBuilder::maxSeconds);
    // 12006.5 lies in the piece that runs from 12000 to 12008, so the one join inside the stretch
    // is at 1501 x 8 = 12008.
    const Listen::Result r = Listen::listen(doc, media, 12006.5, 12008.5, engine);
    EXPECT_EQ(r.duration, 2.0);
    EXPECT_EQ(r.joins, std::vector<double>{12008.0});
    ASSERT_EQ(engine.heard.samples.size(), 32000u + 16000u);
    // The mean square is taken over the two seconds of sound only, as the 16,000 samples of added
    // silence would dilute it.
    double energy = 0;
    for (std::size_t i = 0; i < 32000; ++i) energy += double(engine.heard.samples[i]) * engine.heard.samples[i];
    EXPECT_GT(energy / 32000, 0.001);  // the tone, not silence
}

TEST_F(ListenTest, TheWindowOfAStretchCutsPiecesAndMovesTracksAndSounds) {
    EditDocument doc = fourPieces();  // joins at 2, 4, 6
    EditDocument::AudioTrack track;
    track.clip = "tone", track.srcIn = 1, track.from = 0.5, track.to = 7;
    doc.audio.tracks = {track};
    EditDocument::AudioTrack late = track;
    late.from = 7.5, late.to = std::nullopt;
    doc.audio.tracks.push_back(late);
    EditDocument::Sound early, inside;
    early.sound = "a", early.at = 0.2;
    inside.sound = "b", inside.at = 4.5;
    doc.audio.sounds = {early, inside};

    // The margin of 0.5 s on both sides makes the window 2.5..5.0, and what is kept moves 2.5 s
    // earlier.
    const Listen::Window w = Listen::window(doc, 3.0, 4.5, 0.5);
    EXPECT_EQ(w.start, 2.5);
    ASSERT_EQ(w.doc.pieces.size(), 2u);
    EXPECT_EQ(w.doc.pieces[0].in, 2.5);  // the second piece (2..4 in the clip, at 2 s) from 2.5 s on
    EXPECT_EQ(w.doc.pieces[0].out, 4.0);
    EXPECT_EQ(w.doc.pieces[1].in, 4.0);  // the third (4..6 at 4 s) up to 5 s
    EXPECT_EQ(w.doc.pieces[1].out, 5.0);
    EXPECT_EQ(w.doc.duration(), 2.5);
    ASSERT_EQ(w.doc.audio.tracks.size(), 1u);  // the late one starts after the window
    EXPECT_EQ(w.doc.audio.tracks[0].from, 0);
    EXPECT_EQ(w.doc.audio.tracks[0].srcIn, 3.0);  // 2 s later into its clip
    // The end is moved but not cut: 7 - 2.5 = 4.5, although the window's pieces last only 2.5 s.
    EXPECT_EQ(w.doc.audio.tracks[0].to, std::optional<double>(4.5));
    // The sound at 0.2 is kept although it begins 2.3 s before the window; the other one moves
    // from 4.5 to 2.0.
    ASSERT_EQ(w.doc.audio.sounds.size(), 2u);
    EXPECT_EQ(w.doc.audio.sounds[1].at, 2.0);
    // A window at the start never reaches before 0.
    EXPECT_EQ(Listen::window(doc, 0.2, 1.0, 1.0).start, 0.0);
}

TEST_F(ListenTest, StretchAveragesGroupsOfThree) {
    std::vector<float> mix(48000 * 2);
    // Any three neighbours average to 1, while taking every third sample from 0.5 s on would give
    // 0.
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<float>(i % 3);  // 0, 1, 2, ...
    const auto a = Listen::stretch(mix, 0.5, 1.0);
    EXPECT_EQ(a.sampleRate, 16000.0);
    // Half a second is 24,000 samples or 8,000 groups, followed by one second of silence at 16
    // kHz.
    ASSERT_EQ(a.samples.size(), 8000u + 16000u);
    EXPECT_EQ(a.samples[0], 1.0f);
    EXPECT_EQ(a.samples[7999], 1.0f);
    // A remainder of one or two samples is dropped; an end past the mix stops at the mix.
    EXPECT_EQ(Listen::stretch(mix, 0, 2.0 / 48000).samples.size(), 16000u);
    // Four samples make one group, and the fourth is lost.
    EXPECT_EQ(Listen::stretch(mix, 0, 4.0 / 48000).samples.size(), 16001u);
    EXPECT_EQ(Listen::stretch(mix, 1.0, 99).samples.size(), 16000u + 16000u);
    // A start before 0 counts as 0, so this holds half a second of sound and not one and a half.
    EXPECT_EQ(Listen::stretch(mix, -1.0, 0.5).samples.size(), 8000u + 16000u);
}

// Without an end the stretch runs to the end of the edit at 8.0, so one from 5.5 lasts 2.5 s. The
// engine has no scripted words here, and a stretch without words is still a valid result.
TEST_F(ListenTest, JoinsLieStrictlyInsideTheStretch) {
    const EditDocument doc = fourPieces();
    const struct {
        double from;
        std::optional<double> to;
        std::vector<double> joins;
        double duration;
    } cases[] = {
        {2.0, 6.0, {4.0}, 4.0},                 // boundaries at the ends are not joins
        {0.0, std::nullopt, {2.0, 4.0, 6.0}, 8.0},
        {1.0, 1.5, {}, 0.5},
        {5.5, std::nullopt, {6.0}, 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const auto r = Listen::listen(doc, media, c.from, c.to, engine);
        EXPECT_EQ(r.joins, c.joins);
        EXPECT_EQ(r.duration, c.duration);
    }
}

// The cases are a start past the end of the edit, no length, a reversed range, and a length below
// one sample: 1e-6 s is about 0.05 of a sample at 48 kHz. The message gives the end that was used,
// 8.0 where none was passed.
TEST_F(ListenTest, EmptyStretchesAreRefusedWithTheirTimes) {
    const EditDocument doc = fourPieces();
    const struct {
        double from;
        std::optional<double> to;
        const char* text;
    } cases[] = {
        {10, std::nullopt, "nothing to listen to between 10.0 and 8.0"},
        {2.5, 2.5, "nothing to listen to between 2.5 and 2.5"},
        {3, 1, "nothing to listen to between 3.0 and 1.0"},
        {0.1, 0.1 + 1e-6, "nothing to listen to between 0.1 and 0.100001"},
    };
    for (const auto& c : cases) {
        try {
            Listen::listen(doc, media, c.from, c.to, engine);
            // ADD_FAILURE notes the miss and goes on, so one accepted stretch does not hide the
            // cases after it.
            ADD_FAILURE() << c.text;
        } catch (const kestrune::RenderError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    EXPECT_TRUE(listeningFiles(temp).empty());
}

TEST_F(ListenTest, FailuresPassThroughAndLeaveNoFile) {
    const EditDocument doc = fourPieces();
    engine.fail = true;
    EXPECT_THROW(Listen::listen(doc, media, 0, 4.0, engine), kestrune::SpeechEngineError);
    // The file was there when the recogniser threw, so the empty folder checked next shows that it
    // was removed on the way out.
    EXPECT_EQ(engine.filesDuring.size(), 1u);
    EXPECT_TRUE(listeningFiles(temp).empty());

    engine.fail = false;
    engine.served.reset();
    EXPECT_THROW(Listen::listen(doc, media, 0, 4.0, engine), kestrune::Transcriber::Failure);
    EXPECT_TRUE(listeningFiles(temp).empty());

    // The engine still offers no locale from the step above. The errors expected from here on
    // therefore also fix an order: missing media and a failed write are reported before an
    // unsupported locale.
    auto missing = media;
    missing.erase("tone");
    try {
        Listen::listen(doc, missing, 0, 4.0, engine);
        FAIL();
    } catch (const kestrune::RenderError& e) {
        EXPECT_STREQ(e.what(), "no media for clip tone");
    }

    // A temporary folder that cannot take the file: the write fails and nothing is left.
    ::setenv("TMPDIR", (temp / "absent").c_str(), 1);
    EXPECT_THROW(Listen::listen(doc, media, 0, 4.0, engine), fs::filesystem_error);
}

TEST_F(ListenTest, RecognisesSpeechOfTheEdit) {
    const fs::path spoken = fixtures.folder() / "spoken.wav";
    if (!kestrune::testing::runQuietly({"espeak-ng", "-v", "en-us+klatt", "-s", "140", "-w", spoken.string(), "one two three four five six seven"}))
        GTEST_SKIP() << "espeak-ng is not installed";
    media["speech"] = spoken;
    const double length = kestrune::AudioDecoder::decode(spoken, 48000).duration();
    EditDocument doc;
    EditDocument::Piece lead;
    lead.clip = "tone", lead.in = 0, lead.out = 2;
    EditDocument::Piece talk;
    talk.clip = "speech", talk.in = 0, talk.out = length;
    doc.pieces = {lead, talk};
    doc.audio.fadeMs = 0;
    // The stretch starts where the speech piece begins, so the join at 2.0 lies on its edge and is
    // not reported. Recognition may miss words, hence the low demand of three out of seven.
    const auto r = Listen::listen(doc, media, 2.0, std::nullopt);
    ASSERT_GE(r.transcript.words.size(), 3u) << r.transcript.text();
    for (const auto& w : r.transcript.words) {
        EXPECT_GE(w.a, 2.0) << w.w;
        // The extra second allows for the silence that listen adds after the stretch, into which a
        // recogniser may stretch the last word.
        EXPECT_LE(w.b, 2.0 + length + 1.0) << w.w;
    }
    EXPECT_TRUE(r.joins.empty());
    EXPECT_TRUE(listeningFiles(temp).empty());
}
