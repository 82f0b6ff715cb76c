/*
 * Decodes small generated media files to mono samples and checks rate, length, loudness and exact
 * sample positions, then how unusable input is refused. Loudness stands in for the waveform where
 * a lossy codec or a resampler makes exact values unpredictable; spans are compared exactly with
 * the whole decode. A file without a sound track counts as a valid, empty result, while unreadable
 * files and unsupported rates must throw MediaError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>
#include <fstream>
#include <random>
#include <limits>
#include <memory>

#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/media/MediaError.h"
#include "KestruneCore/media/MediaProbe.h"
#include "tests/support/core/MediaFixtures.h"

using kestrune::MediaError;
using kestrune::MonoAudio;
namespace AudioDecoder = kestrune::AudioDecoder;

namespace {

// The media files are made once for the whole suite and shared by its tests, so a test that writes
// into their folder needs file names of its own.
class AudioDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = std::make_unique<kestrune::testing::MediaFixtures>(); }
    static void TearDownTestSuite() { fixtures.reset(); }
    static std::unique_ptr<kestrune::testing::MediaFixtures> fixtures;
};
std::unique_ptr<kestrune::testing::MediaFixtures> AudioDecoderTest::fixtures;

// Root mean square of the middle half, away from the encoder's edges.
double middleRMS(const MonoAudio& audio) {
    const std::size_t n = audio.samples.size();
    double sum = 0;
    for (std::size_t i = n / 4; i < 3 * n / 4; ++i) sum += double(audio.samples[i]) * audio.samples[i];
    // The divisor repeats the loop's bounds, so it is the exact number of squares added: 16000
    // samples give 12000 - 4000 = 8000. Without samples the result is NaN, which fails a nearness
    // check.
    return std::sqrt(sum / double(3 * n / 4 - n / 4));
}

}  // namespace

TEST_F(AudioDecoderTest, DecodesToMonoAtTheRequestedRate) {
    // The RMS of a sine of amplitude 1, about 0.707; a factor of 0.25 thus expects about 0.177.
    const double sine = 1 / std::sqrt(2.0);
    struct Case {
        std::filesystem::path file;
        double rate;
        double rms;
    };
    const Case cases[] = {
        // Left 0.5, right silent: the mix gives each channel half its weight.
        {fixtures->clipWithStereoAudio(), 16000, 0.25 * sine},
        {fixtures->clipWithStereoAudio(), 48000, 0.25 * sine},
        {fixtures->clipWithStereoAudio(), 22050, 0.25 * sine},
        {fixtures->audioOnlyM4A(), 16000, 0.5 * sine},
        {fixtures->pcmWAV(), 16000, 0.5 * sine},
        {fixtures->pcmWAV(), 44100, 0.5 * sine},
        // The AAC track (0.8) is taken although the PCM track (0.1) comes first.
        {fixtures->pcmThenAACMovie(), 16000, 0.8 * sine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " at " + std::to_string(c.rate));
        const MonoAudio audio = AudioDecoder::decode(c.file, c.rate);
        EXPECT_EQ(audio.sampleRate, c.rate);
        EXPECT_NEAR(audio.duration(), 1.0, 0.03);
        // The tolerance is far below the gap between the two tracks of the last case, about 0.566
        // for AAC and 0.071 for PCM, so taking the wrong one fails.
        EXPECT_NEAR(middleRMS(audio), c.rms, 0.01);
    }
}

TEST_F(AudioDecoderTest, PCMAtItsOwnRateComesThroughSampleForSample) {
    const MonoAudio audio = AudioDecoder::decode(fixtures->pcmWAV(), 16000);
    // The loop below runs over whatever was decoded, so a short or empty result has to stop the
    // test here.
    ASSERT_EQ(audio.samples.size(), 16000u);
    // A stride of 997 checks 17 samples across the second, at varying phases of the sine; a shift
    // by one sample would show.
    for (std::size_t i = 0; i < audio.samples.size(); i += 997)
        EXPECT_NEAR(audio.samples[i], 0.5 * std::sin(2 * M_PI * 440 * double(i) / 16000), 2e-4) << i;
}

TEST_F(AudioDecoderTest, ASpanIsThatPartOfTheWholeSoundSampleForSample) {
    struct Case {
        std::filesystem::path file;
        double rate;
    };
    // Straight PCM, and AAC through the resampler (whose state must carry over the dropped part).
    for (const Case& c : {Case{fixtures->pcmWAV(), 16000}, Case{fixtures->clipWithStereoAudio(), 22050}}) {
        const std::vector<float> whole = AudioDecoder::decode(c.file, c.rate).samples;
        const auto n = static_cast<std::int64_t>(whole.size());
        // The fixed spans need this length: 4000 … 8000 must lie well inside the sound and n - 300
        // must be a positive start.
        ASSERT_GT(n, 10000);
        // Besides plain spans: a start before the sound, an end after it, a span wholly beyond it,
        // an empty one and a reversed one.
        const std::pair<std::int64_t, std::int64_t> spans[] = {
            {0, n}, {0, 1}, {4000, 8000}, {-50, 100}, {n - 300, n + 5000}, {n + 10, n + 900}, {700, 700}, {900, 100}};
        for (const auto& [first, last] : spans) {
            SCOPED_TRACE(c.file.filename().string() + " " + std::to_string(first) + ".." + std::to_string(last));
            const MonoAudio part = AudioDecoder::decodeSpan(c.file, c.rate, first, last);
            EXPECT_EQ(part.sampleRate, c.rate);
            const std::int64_t a = std::clamp<std::int64_t>(first, 0, n);
            // Clamping the end to at least a turns a reversed span into an empty one: 900 … 100
            // gives a = b = 900. A span past the end gives a = b = n.
            const std::int64_t b = std::clamp<std::int64_t>(last, a, n);
            EXPECT_EQ(part.samples, std::vector<float>(whole.begin() + a, whole.begin() + b));
        }
    }
    // A span is still refused on a file that does not read.
    EXPECT_THROW(AudioDecoder::decodeSpan(fixtures->randomBytes(), 16000, 0, 0), MediaError);
}

TEST_F(AudioDecoderTest, AFileWithoutSoundGivesNoSamples) {
    const MonoAudio audio = AudioDecoder::decode(fixtures->clipWithoutAudio(), 16000);
    EXPECT_EQ(audio.sampleRate, 16000);
    EXPECT_TRUE(audio.samples.empty());
    EXPECT_EQ(audio.duration(), 0);
}

TEST_F(AudioDecoderTest, RefusesRatesItCannotServe) {
    // The file itself decodes at other rates, so the error must come from the rate: zero,
    // negative, too low, fractional, too high or not finite.
    for (double rate : {0.0, -16000.0, 50.0, 16000.5, 1e9, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
        EXPECT_THROW(AudioDecoder::decode(fixtures->pcmWAV(), rate), MediaError) << rate;
}

TEST_F(AudioDecoderTest, BrokenFilesFailWithAClearError) {
    for (const auto& file : {fixtures->folder() / "missing.m4a", fixtures->randomBytes(), fixtures->truncatedClip(),
                             fixtures->emptyFile()})
        EXPECT_THROW(AudioDecoder::decode(file, 16000), MediaError) << file;
}

TEST_F(AudioDecoderTest, AFileCutShortOfItsIndexedSoundFailsInsteadOfGivingPartOfIt) {
    // The index names a second of sound whose second half is missing.
    try {
        AudioDecoder::decode(fixtures->truncatedIndexedClip(), 16000);
        // Reached only if decode returns; the failure is recorded without an exception, so the
        // catch below cannot swallow it.
        ADD_FAILURE() << "no error";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.description(), "the media file ends before its sound does");
    }
}

TEST_F(AudioDecoderTest, DamagedBytesAnywhereGiveAResultOrAMediaErrorNeverACrash) {
    const auto whole = fixtures->clipWithStereoAudio();
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::mt19937 random(7);
    for (int round = 0; round < 24; ++round) {
        // Each round damages a fresh copy, so bursts do not pile up.
        std::string damaged = bytes;
        // A burst of noise at a place that moves through the file, the index included.
        const std::size_t at = damaged.size() * std::size_t(round) / 24;
        // The burst is at most 64 bytes and stops at the end of the file. The fixed seed makes a
        // failing round repeatable.
        for (std::size_t i = at; i < std::min(damaged.size(), at + 64); ++i) damaged[i] = char(random() & 0xff);
        const auto file = fixtures->folder() / ("damaged" + std::to_string(round) + ".mp4");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is probed.
        std::ofstream(file, std::ios::binary).write(damaged.data(), std::streamsize(damaged.size()));
        try {
            // If probing throws, this round does not reach decode; that counts as a proper refusal
            // too.
            kestrune::MediaProbe::probe(file);
            const MonoAudio audio = AudioDecoder::decode(file, 16000);
            // The undamaged clip lasts about one second, so damage may shorten the sound but not
            // stretch it noticeably.
            EXPECT_LT(audio.duration(), 1.1) << round;
        } catch (const MediaError&) {
        }
    }
}
