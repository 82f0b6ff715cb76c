/*
 * Checks how an edit's pieces, audio tracks and placed sounds become one mono 48 kHz sample
 * buffer, and how that buffer is then brought to a loudness target. The fixture tests typically
 * synthesise sources with ffmpeg, register them in a map from clip id to file, fill an
 * EditDocument and run a VoiceBuilder over both. What voice() returns is compared sample by sample
 * with gains and fades recomputed here from the decoded sources. What mix() returns is judged by
 * its length, measured loudness and peaks, because limiting changes the samples themselves. Exact
 * float comparisons are common, so the expected values depend on the order of rounding and of the
 * float conversions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/Loudness.h"
#include "KestruneCore/render/SoundLibrary.h"
#include "KestruneCore/render/VoiceBuilder.h"
#include "tests/support/core/MediaFixtures.h"

using kestrune::EditDocument;
using kestrune::VoiceBuilder;
namespace Loudness = kestrune::Loudness;
namespace SoundLibrary = kestrune::SoundLibrary;

namespace {

// Sample positions below are written out as numbers for this rate (24000 is half a second), and
// sound() passes the same rate to ffmpeg, so changing it means changing all of those too.
constexpr double rate = 48000.0;

// Measures the samples as a single channel. stereo() passes them as two equal channels, which
// doubles the summed energy and so reads 10·log10(2), about 3.01 dB, higher.
double mono(const std::vector<float>& s) { return Loudness::integrated({s}, rate); }
double stereo(const std::vector<float>& s) { return Loudness::integrated({s, s}, rate); }
// Rounds to the nearest tenth of a decibel, as the reported clip gains are: 2.97 becomes 29.7,
// then 30, then 3.0.
double tenths(double db) { return std::round(db * 10) / 10; }

// Holds the sources of one test. GoogleTest makes a new fixture object for each test, so clips
// registered in one are not seen by another.
class VoiceBuilderTest : public ::testing::Test {
protected:
    kestrune::testing::MediaFixtures fixtures;
    std::map<std::string, std::filesystem::path> media;

    /// A mono 48 kHz float WAV of `seconds` whose samples are the ffmpeg expression `expr` of t.
    std::filesystem::path sound(const std::string& name, const std::string& expr, double seconds) {
        // The single quotes keep ffmpeg's filter parser from splitting the expression at its
        // commas, as in "if(lt(t,1),0.02,0.2)". Float PCM stores the samples without rounding them
        // to integer steps.
        return fixtures.make(name + ".wav", {"-f", "lavfi", "-i", "aevalsrc='" + expr + "':s=48000:d=" + std::to_string(seconds),
                                             "-c:a", "pcm_f32le"});
    }
    /// Registers clip `id` as `file`.
    void clip(const std::string& id, const std::filesystem::path& file) { media[id] = file; }
    // The id serves as the file name too. std::to_string writes six decimals, so 0.001 arrives
    // whole as 0.001000, but an amplitude under half a millionth would turn into silence.
    void sine(const std::string& id, double amplitude, double seconds, double hz = 1000) {
        clip(id, sound(id, std::to_string(amplitude) + "*sin(2*PI*" + std::to_string(hz) + "*t)", seconds));
    }
    void silent(const std::string& id, double seconds) { clip(id, sound(id, "0", seconds)); }

    // Decodes at the builder's rate, so an index into the result is also a position in the voice
    // once the piece's start is added. An id that was never registered throws std::out_of_range
    // from at().
    std::vector<float> decoded(const std::string& id) { return kestrune::AudioDecoder::decode(media.at(id), rate).samples; }

    // Tests that change the document or the map afterwards make a new builder instead of going on
    // with the old one.
    VoiceBuilder builder(const EditDocument& doc) { return VoiceBuilder{doc, VoiceBuilder::mediaLookup(media)}; }

    // Both times are seconds within the source. The piece's place on the timeline follows from the
    // lengths of the pieces before it.
    static EditDocument::Piece piece(const std::string& clip, double in, double out) {
        EditDocument::Piece p;
        p.clip = clip, p.in = in, p.out = out;
        return p;
    }
    // The time is where the sound's peak lands on the timeline, not where its first sample goes.
    static EditDocument::Sound placed(const std::string& name, double at) {
        EditDocument::Sound s;
        s.sound = name, s.at = at;
        return s;
    }
};

}  // namespace

TEST_F(VoiceBuilderTest, EmptyEditGivesEmptySilence) {
    const auto mix = builder(EditDocument{}).mix();
    EXPECT_TRUE(mix.samples.empty());
    EXPECT_EQ(mix.lufs, -70.0);
    EXPECT_EQ(mix.limiterTouched, 0.0);
    EXPECT_TRUE(mix.clipGainsDb.empty());

    // With no pieces the document's length sets the timeline.
    EditDocument timed;
    // 1.5 s at 48000 samples a second gives the 72000 expected below.
    timed.length = 1.5;
    EXPECT_EQ(builder(timed).mix().samples.size(), 72000u);
}

TEST_F(VoiceBuilderTest, PieceIsLevelledAndFadedAtBothEnds) {
    sine("a", 0.1, 2.0);
    EditDocument doc;
    doc.pieces = {piece("a", 0.5, 1.5)};
    const auto voice = builder(doc).voice();
    const auto source = decoded("a");

    // 0.5 s to 1.5 s of the source is samples 24000 to 71999. The gain is measured on this slice,
    // the part the edit uses, and not on the whole two seconds.
    const std::vector<float> used(source.begin() + 24000, source.begin() + 72000);
    const double gain = tenths(-20.0 - mono(used));
    EXPECT_NEAR(gain, 3.0, 0.3);  // a 1 kHz sine at 0.1 measures about −23 LUFS
    EXPECT_EQ(voice.clipGainsDb.at("a"), gain);

    ASSERT_EQ(voice.samples.size(), 48000u);
    // The rounded gain is the one applied to the samples, not only the one reported: 3.0 dB gives
    // a factor of about 1.41.
    const float g = static_cast<float>(std::pow(10.0, gain / 20));
    EXPECT_EQ(voice.samples.front(), 0.0f);
    EXPECT_EQ(voice.samples.back(), 0.0f);
    // Both fades are linear over 576 samples (12 ms). Sample 288 is at 288/576, half its level,
    // and its mirror at the end, 47999 − 288 = 47711, has the same factor.
    for (std::size_t i : {1u, 100u, 288u, 575u}) {
        EXPECT_FLOAT_EQ(voice.samples[i], used[i] * g * static_cast<float>(i / 576.0)) << i;
        const std::size_t j = 47999 - i;
        EXPECT_FLOAT_EQ(voice.samples[j], used[j] * g * static_cast<float>(i / 576.0)) << j;
    }
    // Between the fades only the gain applies, so equality is exact. A step of 997 is no multiple
    // of the tone's 48-sample period, so the checks fall on different phases of the wave.
    for (std::size_t i = 576; i < 48000 - 576; i += 997) EXPECT_EQ(voice.samples[i], used[i] * g) << i;
}

TEST_F(VoiceBuilderTest, PieceLengthsAreRoundedAndPaddedWithSilence) {
    sine("a", 0.1, 1.0);
    const struct {
        double in, out;
        std::size_t length, sound;  // samples in all, samples of source sound
    } cases[] = {
        {0.0, 0.99999, 48000, 47999},  // the slice end is cut toward zero, the length rounded
        {0.5, 1.5, 48000, 24000},      // the source ends half way: silence after it
        {0.25, 0.25, 0, 0},            // an empty piece
        {0.6, 0.4, 0, 0},              // a reversed piece adds nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + "…" + std::to_string(c.out));
        EditDocument doc;
        doc.pieces = {piece("a", c.in, c.out)};
        const auto s = builder(doc).voice().samples;
        // The voice is at least as long as the document's own duration, whatever the pieces add up
        // to. A negative duration is raised to 0 before the cast, since converting a negative
        // double to an unsigned type is undefined.
        ASSERT_EQ(s.size(), std::max<std::size_t>(c.length, static_cast<std::size_t>(std::max(0.0, std::round(doc.duration() * rate)))));
        if (c.sound == 0) continue;
        EXPECT_EQ(s[c.sound - 1], 0.0f) << "the fade-out ends on the last sample of sound";
        // This lies inside the 576-sample fade but before its end, and between zero crossings of
        // the tone, which come every 24 samples: 47899 and 47900, the source positions in the two
        // cases, are multiples of neither 24 nor 48.
        EXPECT_NE(s[c.sound - 100], 0.0f);
        for (std::size_t i = c.sound; i < s.size(); ++i) ASSERT_EQ(s[i], 0.0f) << i;
    }
}

TEST_F(VoiceBuilderTest, LevellingIsSkippedOnlyWithoutMeasurableSound) {
    sine("normal", 0.1, 2.0);
    // A hundredth of the normal amplitude is 40 dB less, so the gain is 3 + 40 = 43 dB. No upper
    // bound cuts it short.
    sine("quiet", 0.001, 2.0);     // about −63 LUFS: 43 dB below the clip level
    // Integrated loudness is measured over blocks of 400 ms, and 0.3 s does not fill one. The clip
    // therefore keeps a gain of 0 dB.
    sine("short", 0.5, 0.3);       // too short to measure
    silent("silent", 2.0);
    clip("nosound", fixtures.clipWithoutAudio());
    const struct {
        const char* clip;
        double in, out, gain;
    } cases[] = {
        {"normal", 0, 2, 3.0},
        {"quiet", 0, 2, 43.0},
        {"short", 0, 0.3, 0.0},
        {"silent", 0, 2, 0.0},
        {"nosound", 0, 1, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        EditDocument doc;
        doc.pieces = {piece(c.clip, c.in, c.out)};
        const auto voice = builder(doc).voice();
        EXPECT_NEAR(voice.clipGainsDb.at(c.clip), c.gain, 0.3);
        const auto source = decoded(c.clip);
        const float g = static_cast<float>(std::pow(10.0, voice.clipGainsDb.at(c.clip) / 20));
        // A clip without sound decodes to no samples, so there is nothing to index. For the
        // others, sample 1000 is past the fade-in and, even in the 14400 samples of the short
        // clip, well before the fade-out.
        if (!source.empty()) {
            EXPECT_EQ(voice.samples[1000], source[1000] * g);
        }
        float loudest = 0;
        for (float v : voice.samples) loudest = std::max(loudest, std::fabs(v));
        EXPECT_LE(loudest, 0.5f * 1.001f) << "the short one stays as loud as it is";
    }

    // The edit of a clip without sound is silence of its length at −70.
    EditDocument doc;
    doc.pieces = {piece("nosound", 0, 1)};
    const auto mix = builder(doc).mix();
    EXPECT_EQ(mix.samples.size(), 48000u);
    EXPECT_EQ(mix.lufs, -70.0);
    for (float v : mix.samples) ASSERT_EQ(v, 0.0f);
}

TEST_F(VoiceBuilderTest, AQuietClipIsLevelledToItsNeighbours) {
    // Pieces of a clip at about −23 LUFS around one of a clip at about −40 LUFS whose sound holds a click
    // of one sample: the quiet one is raised by all of its 20 dB, and the limiter holds the click, which
    // that raises far above full scale.
    sine("normal", 0.1, 1.0);
    // n is ffmpeg's sample number, so the click is the single sample at 0.5 s. The tone's 0.0141
    // is about 17 dB under 0.1, hence −40 LUFS; 20 dB of gain multiplies by ten and takes the
    // click from 0.3 to 3.0.
    clip("quiet", sound("quiet", "if(eq(n,24000),0.3,0.0141*sin(2*PI*1000*t))", 1.0));
    EditDocument doc;
    doc.pieces = {piece("normal", 0, 1), piece("quiet", 0, 1), piece("normal", 0, 1)};
    const VoiceBuilder b = builder(doc);
    const auto voice = b.voice();
    EXPECT_NEAR(voice.clipGainsDb.at("quiet"), -20.0 - mono(decoded("quiet")), 0.1);
    // A gain held back by the click's peak could be no more than about 10.5 dB, which takes 0.3 to
    // full scale. Passing 19 shows that loudness alone decides it.
    EXPECT_GT(voice.clipGainsDb.at("quiet"), 19.0);
    // Loudness of the i-th second of the voice. Each piece lasts one second, so this is the
    // loudness of piece i.
    const auto second = [&](std::size_t i) {
        return mono({voice.samples.begin() + static_cast<std::ptrdiff_t>(i * 48000),
                     voice.samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * 48000)});
    };
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(second(i), -20.0, 0.5) << "piece " << i;

    const auto mix = b.mix();
    float loudest = 0;
    for (float v : mix.samples) loudest = std::max(loudest, std::fabs(v));
    // The limiter setting is a linear amplitude, compared directly with the samples. It bounds the
    // mix, while the voice read above is taken before limiting.
    EXPECT_LE(loudest, static_cast<float>(doc.audio.limiter));
}

TEST_F(VoiceBuilderTest, PiecesOfOneClipAreLevelledTogether) {
    // The halves are 20 dB apart, about −37 and −17 LUFS. Measured together, the loud half
    // dominates and the gain comes out near −3 dB; the quiet half alone would ask for about +17
    // dB.
    clip("steps", sound("steps", "if(lt(t,1),0.02,0.2)*sin(2*PI*1000*t)", 2.0));
    EditDocument doc;
    doc.pieces = {piece("steps", 0, 1), piece("steps", 1, 2)};
    doc.pieces[1].gainDb = -6;
    const auto voice = builder(doc).voice();
    const auto source = decoded("steps");
    const double joined = tenths(-20.0 - mono(source));
    const double quietAlone = tenths(-20.0 - mono({source.begin(), source.begin() + 48000}));
    EXPECT_EQ(voice.clipGainsDb.at("steps"), joined);
    EXPECT_GT(quietAlone - joined, 10.0);
    EXPECT_EQ(voice.samples.size(), 96000u);
    // The piece's own gain adds to the clip's.
    const float g0 = static_cast<float>(std::pow(10.0, joined / 20));
    // The two gains are summed in decibels and converted once. Multiplying two separately rounded
    // float factors could differ in the last bit.
    const float g1 = static_cast<float>(std::pow(10.0, (joined - 6) / 20));
    EXPECT_EQ(voice.samples[24000], source[24000] * g0);
    EXPECT_EQ(voice.samples[72000], source[72000] * g1);
}

TEST_F(VoiceBuilderTest, PhotosAreSilentAndUnlevelled) {
    sine("a", 0.1, 1.0);
    clip("still", fixtures.folder() / "still.png");  // never opened: a photo by its name
    EditDocument doc;
    doc.pieces = {piece("still", 0, 0.5), piece("a", 0, 1)};
    const auto voice = builder(doc).voice();
    // A photo has no entry at all, unlike a silent clip, which is listed with a gain of 0 dB.
    EXPECT_EQ(voice.clipGainsDb.count("still"), 0u);
    EXPECT_EQ(voice.clipGainsDb.count("a"), 1u);
    // Half a second of photo and one second of sound: 24000 + 48000. The photo still takes up its
    // time, so the clip after it starts at sample 24000.
    ASSERT_EQ(voice.samples.size(), 72000u);
    for (std::size_t i = 0; i < 24000; ++i) ASSERT_EQ(voice.samples[i], 0.0f);

    const VoiceBuilder b = builder(doc);
    EXPECT_TRUE(b.audibleClips({}).empty());
    clip("film", fixtures.clipWithStereoAudio());
    const VoiceBuilder withFilm = builder(doc);
    // The answer covers the ids asked about, not the document's pieces: "a" is not in it and
    // "film" is, though no piece uses it. An id without media counts as audible; only the photo is
    // left out.
    EXPECT_EQ(withFilm.audibleClips({"still", "film", "unknown"}), (std::set<std::string>{"film", "unknown"}));
}

TEST_F(VoiceBuilderTest, TracksPlayWhereTheyLieAndGetTheirGains) {
    silent("base", 3.0);
    sine("music", 0.1, 1.0);
    EditDocument doc;
    doc.pieces = {piece("base", 0, 3)};
    EditDocument::AudioTrack until;  // no `to`: plays while its source lasts
    until.clip = "music", until.from = 1.0, until.fadeMs = 10;
    EditDocument::AudioTrack late;   // starts where the timeline ends: skipped
    late.clip = "late", late.from = 3.0;
    sine("late", 0.1, 1.0);
    doc.audio.tracks = {until, late};
    const auto voice = builder(doc).voice();
    const auto source = decoded("music");

    ASSERT_EQ(voice.samples.size(), 144000u);
    EXPECT_EQ(voice.clipGainsDb.count("track:late"), 0u);
    // Kept unrounded on purpose: a track's reported gain is rounded to tenths, but its samples are
    // scaled by the full value. Pieces differ here, as theirs are scaled by the rounded gain. The
    // "track:" prefix keeps the two apart when a clip is used both ways.
    const double gain = -20.0 - mono(source);
    EXPECT_EQ(voice.clipGainsDb.at("track:music"), tenths(gain));
    const float g = static_cast<float>(std::pow(10.0, gain / 20));
    for (std::size_t i = 0; i < 48000; ++i) ASSERT_EQ(voice.samples[i], 0.0f);
    EXPECT_EQ(voice.samples[48000], 0.0f);
    EXPECT_EQ(voice.samples[48000 + 1000], source[1000] * g);
    EXPECT_FLOAT_EQ(voice.samples[48000 + 240], source[240] * g * 0.5f);  // half way through the 480-sample fade
    for (std::size_t i = 96000; i < voice.samples.size(); ++i) ASSERT_EQ(voice.samples[i], 0.0f);

    // A track running past the end of the timeline is cut there (the voice does not grow); one that starts
    // before the timeline loses its first part.
    EditDocument::AudioTrack early;
    // Starting half a second early drops the first 24000 source samples, so timeline sample 0
    // plays source sample 24000.
    early.clip = "music", early.from = -0.5, early.fadeMs = 10;
    doc.audio.tracks = {early};
    doc.pieces = {piece("base", 0, 0.4)};
    const auto cut = builder(doc).voice();
    ASSERT_EQ(cut.samples.size(), 19200u);
    // The timeline ends after 19200 samples, so the source is used up to 24000 + 19200 = 43200.
    // The measurement starts at source 0 and so includes the half second that falls before the
    // timeline.
    const double measured = mono({source.begin(), source.begin() + 43200});  // source 0…0.9 s: what plays
    EXPECT_EQ(cut.clipGainsDb.at("track:music"), tenths(-20.0 - measured));
    const float ge = static_cast<float>(std::pow(10.0, (-20.0 - measured) / 20));
    EXPECT_EQ(cut.samples[1013], source[24000 + 1013] * ge);
}

TEST_F(VoiceBuilderTest, SoundsLandOnTheirPeaks) {
    silent("base", 2.0);
    EditDocument doc;
    doc.pieces = {piece("base", 0, 2)};
    const auto pop = *SoundLibrary::sound("pop", rate);
    // The checks below need some samples before the peak; with a peak at 0 they would have nothing
    // to look at.
    ASSERT_GT(pop.peak, 0u);

    doc.audio.sounds = {placed("pop", 1.0), placed("no-such-sound", 0.5), placed("../../etc/passwd", 0.5)};
    doc.audio.sounds[0].gainDb = -6;
    auto s = builder(doc).voice().samples;
    // Compares absolute values, since the peak may be a negative sample.
    const auto loudest = std::max_element(s.begin(), s.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(loudest - s.begin(), 48000);
    const float g = static_cast<float>(std::pow(10.0, -6 / 20.0));
    // A placed sound is not levelled like a clip: its library samples get only the sound's own
    // gain, here −6 dB or a factor of about 0.5.
    EXPECT_EQ(s[48000], pop.samples[pop.peak] * g);
    EXPECT_EQ(s[48000 - pop.peak], 0.0f);  // the sound's first sample is silent
    for (std::size_t i = 0; i < 48000 - pop.peak; ++i) ASSERT_EQ(s[i], 0.0f) << "unknown names add nothing";

    // At 0 the part before the peak falls before the timeline and is dropped.
    doc.audio.sounds = {placed("pop", 0.0)};
    s = builder(doc).voice().samples;
    // With no gain set the samples equal the library's exactly, so this also shows that the cut at
    // the timeline's start adds no fade-in.
    for (std::size_t i = 0; i + pop.peak < pop.samples.size(); i += 7) ASSERT_EQ(s[i], pop.samples[pop.peak + i]);
}

TEST_F(VoiceBuilderTest, SoundsCutShortFadeOut) {
    silent("base", 3.0);
    EditDocument doc;
    doc.pieces = {piece("base", 0, 3)};
    const auto chime = *SoundLibrary::sound("chime", rate);
    // The sound's first sample on the timeline: its peak belongs at 0.5 s, sample 24000, and the
    // samples before the peak come earlier.
    const std::size_t start = 24000 - chime.peak;
    const struct {
        std::optional<double> dur, fadeMs;
        std::size_t played, fade;
    } cases[] = {
        {0.5, std::nullopt, 24000, 1920},  // cut short: 40 ms by default
        {0.5, 0.0, 24000, 0},              // cut hard
        {0.5, 100.0, 24000, 4800},
        {-1.0, std::nullopt, 0, 0},        // a negative length plays nothing
        {std::nullopt, std::nullopt, chime.samples.size(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.played);
        auto sound = placed("chime", 0.5);
        sound.dur = c.dur, sound.fadeMs = c.fadeMs;
        doc.audio.sounds = {sound};
        const auto s = builder(doc).voice().samples;
        for (std::size_t i = start + c.played; i < s.size(); ++i) ASSERT_EQ(s[i], 0.0f) << i;
        // With nothing played, the unsigned subtraction below would wrap around to a huge index.
        if (c.played == 0) continue;
        const std::size_t last = c.played - 1;
        // The factor at sample i is (played − i) / fade, so the last sample has 1 / fade: 1/1920
        // for the default 40 ms. Without a fade the last sample keeps its full level.
        const float atLast = c.fade ? static_cast<float>(1.0 / static_cast<double>(c.fade)) : 1.0f;
        EXPECT_EQ(s[start + last], chime.samples[last] * atLast) << "the fade ends at 1/f, not 0";
        if (c.fade) {
            const std::size_t i = c.played - c.fade / 2;
            EXPECT_EQ(s[start + i], chime.samples[i] * static_cast<float>(static_cast<double>(c.played - i) / c.fade));
            // The sample just before the fade is untouched: 24000 − 1920 − 1 = 22079 in the
            // default case.
            EXPECT_EQ(s[start + c.played - c.fade - 1], chime.samples[c.played - c.fade - 1]);
        }
    }
}

TEST_F(VoiceBuilderTest, MixIsNormalisedToTheTarget) {
    // Speech-like: a tone whose level jumps every quarter second, with pauses.
    clip("talk", sound("talk", "(0.05+0.3*gt(sin(2*PI*1.7*t),0.2))*sin(2*PI*300*t)*gt(sin(2*PI*0.5*t),-0.6)", 8.0));
    sine("bed", 0.05, 8.0, 220);
    EditDocument doc;
    doc.pieces = {piece("talk", 0, 4), piece("talk", 4, 8)};
    EditDocument::AudioTrack bed;
    bed.clip = "bed", bed.gainDb = -12;
    doc.audio.tracks = {bed};
    doc.audio.sounds = {placed("whoosh", 2.0), placed("ding", 6.0)};
    for (double target : {-14.0, -23.0}) {
        SCOPED_TRACE(target);
        doc.audio.targetLufs = target;
        const auto mix = builder(doc).mix();
        EXPECT_LT(std::fabs(mix.lufs - target), 0.2);
        // The reported loudness is that of the final samples played equally on two channels, so
        // measuring them again gives the very same number.
        EXPECT_EQ(mix.lufs, stereo(mix.samples));
        EXPECT_NEAR(mono(mix.samples), mix.lufs - 3.01, 0.01);
        EXPECT_EQ(mix.samples.size(), 384000u);
        for (float v : mix.samples) ASSERT_LE(std::fabs(v), 0.76f);
        // One entry for "talk", shared by its two pieces, and one for the bed track. Placed sounds
        // are not listed.
        EXPECT_EQ(mix.clipGainsDb.size(), 2u);
    }
}

TEST_F(VoiceBuilderTest, HeavyLimitingMayEndAwayFromTheTarget) {
    // Short full-scale clicks in silence: the limiter keeps the peaks down and the loudness cannot follow.
    clip("clicks", sound("clicks", "0.9*lt(mod(t,0.5),0.002)", 4.0));
    EditDocument doc;
    doc.pieces = {piece("clicks", 0, 4)};
    doc.audio.targetLufs = -6;
    const auto mix = builder(doc).mix();
    EXPECT_GT(std::fabs(mix.lufs - (-6.0)), 0.2);
    EXPECT_EQ(mix.lufs, stereo(mix.samples)) << "what was measured, not the target";
    EXPECT_GT(mix.limiterTouched, 0.0);
    for (float v : mix.samples) ASSERT_LE(std::fabs(v), 0.76f);
}

TEST_F(VoiceBuilderTest, FailuresEndTheMix) {
    sine("a", 0.1, 1.0);
    // A file that is there but cannot be decoded ends in MediaError, while a clip with no file at
    // all ends in RenderError.
    clip("broken", fixtures.randomBytes());
    EditDocument doc;
    doc.pieces = {piece("a", 0, 1), piece("missing", 0, 1)};
    // Caught by hand because the message is compared too: it has to name the clip that has no
    // media.
    try {
        builder(doc).mix();
        FAIL() << "a clip without media must end the mix";
    } catch (const kestrune::RenderError& e) {
        EXPECT_STREQ(e.what(), "no media for clip missing");
    }
    doc.pieces = {piece("a", 0, 1), piece("broken", 0, 1)};
    EXPECT_THROW(builder(doc).mix(), kestrune::MediaError);
    EditDocument::AudioTrack track;
    track.clip = "gone";
    doc.pieces = {piece("a", 0, 1)};
    doc.audio.tracks = {track};
    EXPECT_THROW(builder(doc).mix(), kestrune::RenderError);

    // An edit too long to hold in memory is refused before anything is decoded.
    doc.audio.tracks.clear();
    // Ten million seconds are 4.8e11 samples, close to two terabytes as floats, although the
    // source lasts one second: the length comes from the edit. The track without media is cleared
    // first so that it cannot cause the same exception.
    doc.pieces = {piece("a", 0, 1e7)};
    EXPECT_THROW(builder(doc).mix(), kestrune::RenderError);
}

TEST_F(VoiceBuilderTest, AFewSecondsOfARecordingLongerThanAClipMayHoldAreMixed) {
    // Seven hours of a low-rate tone: held whole at 48 kHz it would pass the six hours a clip may have (and
    // take gigabytes). The edit hears two seconds of it, and the same recording as a track under them.
    clip("long", fixtures.make("long.wav", {"-f", "lavfi", "-i", "aevalsrc='0.3*sin(2*PI*20*t)':s=200:d=25200",
                                            "-c:a", "pcm_s16le"}));
    sine("a", 0.1, 3.0);
    EditDocument doc;
    doc.pieces = {piece("a", 0, 1), piece("long", 2, 4)};
    EditDocument::AudioTrack track;
    // Plays from one minute into the recording, starting at 0.5 s. With no end given it runs to
    // the end of the timeline at 3 s, so 2.5 s of it are heard.
    track.clip = "long", track.srcIn = 60, track.from = 0.5;
    doc.audio.tracks = {track};
    const VoiceBuilder::Mix mix = builder(doc).mix();
    ASSERT_EQ(mix.samples.size(), 3u * 48000u);
    double energy = 0;
    for (std::size_t i = 48000; i < mix.samples.size(); ++i) energy += double(mix.samples[i]) * mix.samples[i];
    // A mean square of 1e-4 is an RMS level of 0.01, enough to tell sound from silence over the
    // last two seconds. The track sounds there as well, so the gain entries below show that piece
    // and track were each handled.
    EXPECT_GT(energy / (2 * 48000), 1e-4);
    EXPECT_TRUE(mix.clipGainsDb.contains("long"));
    EXPECT_TRUE(mix.clipGainsDb.contains("track:long"));
}

TEST(VoiceBuilder, InterleavedStereoDoublesEachSample) {
    // Each mono sample is written twice in a row, left then right, so the result has twice as many
    // values as the input.
    EXPECT_EQ(VoiceBuilder::interleavedStereo(std::vector<float>{0.5f, -0.25f}), (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));
    EXPECT_TRUE(VoiceBuilder::interleavedStereo({}).empty());
}
