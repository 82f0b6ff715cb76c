/*
 * Checks the loudness measurement and the peak limiter against values worked out by hand and
 * against other ways of measuring. Loudness::integrated is compared with libebur128 through
 * referenceLoudness, and with plainLoudness, which filters with Loudness::biquad and so leans on
 * the hand-calculated biquad test. The signals come from sine and from speechLikeNoise, whose
 * fixed seeds make runs repeatable. The limiter tests look at the gain before, at and after a
 * peak, at the ceiling, and at touched, a share of whole 20 ms blocks.
 */
#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "KestruneCore/render/Loudness.h"

namespace Loudness = kestrune::Loudness;

namespace {

constexpr double rate = 48000.0;

// The phase is computed from the index, so no error builds up along the signal. The length is cut
// to whole samples: 0.399 s at 48 kHz gives 19,152, just short of a 19,200 sample block.
std::vector<float> sine(double hz, double seconds, double amplitude, double sampleRate = rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate));
    return out;
}

/// Noise whose level changes every half second, with quiet stretches that the gates must drop.
std::vector<float> speechLikeNoise(unsigned seed, double seconds) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    float gain = 0.1f;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // 24,000 samples are half a second at 48 kHz. Index 0 enters here too, so the starting
        // gain of 0.1 is replaced before it is used.
        if (i % 24000 == 0) {
            const float pick = level(gen);
            // A gain of 0.0005 is about -66 dB, while the others lie between 0.075 and 0.3 (about
            // -22 to -10 dB). The quiet stretches thus fall far below a gate set 10 dB under the
            // mean.
            gain = pick < 0.25f ? 0.0005f : pick * 0.3f;  // a quarter of the stretches nearly silent
        }
        out[i] = std::clamp(gain * noise(gen), -1.0f, 1.0f);
    }
    return out;
}

double referenceLoudness(const std::vector<std::vector<float>>& channels) {
    // Needs at least one channel, and the others at least as long as the first, whose length is
    // used to read them all.
    ebur128_state* st = ebur128_init(static_cast<unsigned>(channels.size()), 48000, EBUR128_MODE_I);
    const std::size_t n = channels.front().size();
    std::vector<float> interleaved(n * channels.size());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
    // The count is in frames (one sample of each channel), not in floats; the size of the
    // interleaved buffer would make the library read past its end for stereo.
    ebur128_add_frames_float(st, interleaved.data(), n);
    double out = 0;
    ebur128_loudness_global(st, &out);
    ebur128_destroy(&st);
    return out;
}

/// The measurement done the plain way, block by block from the filtered channels, as a check of the
/// measurer's summing by hops.
double plainLoudness(const std::vector<std::vector<float>>& channels, double sampleRate) {
    // The feedback lists leave out the leading 1, as biquad expects. The coefficients do not
    // change with sampleRate, so the comparison at 11,025 Hz holds only while the measurer keeps
    // them fixed too.
    const std::vector<double> b1 = {1.53512485958697, -2.69169618940638, 1.19839281085285};
    const std::vector<double> a1 = {-1.69065929318241, 0.73248077421585};
    const std::vector<double> b2 = {1.0, -2.0, 1.0};
    const std::vector<double> a2 = {-1.99004745483398, 0.99007225036621};
    const auto B = static_cast<std::size_t>(sampleRate * 0.4);
    const auto H = static_cast<std::size_t>(sampleRate * 0.1);
    std::vector<std::vector<float>> filtered;
    for (const auto& c : channels) filtered.push_back(Loudness::biquad(Loudness::biquad(c, b1, a1), b2, a2));
    std::vector<double> power;
    // Blocks of 0.4 s start every 0.1 s, and a part block at the end is left out.
    for (std::size_t s = 0; s + B <= channels[0].size(); s += H) {
        double z = 0;
        for (const auto& f : filtered) {
            double sum = 0;
            for (std::size_t i = s; i < s + B; ++i) sum += static_cast<double>(f[i]) * f[i];
            // Channel powers are added, not averaged, so the same signal on two channels measures
            // 3 dB higher.
            z += sum / static_cast<double>(B);
        }
        power.push_back(z);
    }
    // The floor of 1e-12 keeps zero away from log10; silence comes out near -120.7, below the
    // absolute gate.
    auto L = [](double z) { return -0.691 + 10 * std::log10(std::max(z, 1e-12)); };
    double sum = 0;
    int count = 0;
    for (double z : power)
        if (L(z) > -70) sum += z, ++count;
    if (!count) return -70;
    // The second gate lies 10 below the loudness of the mean power, not below the mean of the
    // loudness values. Powers 0.01 and 0.0001 (-20.7 and -40.7) average 0.00505, or -23.7, so the
    // gate is -33.7 and only the first block is kept.
    const double threshold = L(sum / count) - 10;
    double kept = 0;
    int keptCount = 0;
    for (double z : power)
        if (L(z) > -70 && L(z) > threshold) kept += z, ++keptCount;
    // The loudest block is at least as loud as the mean, so one is kept whenever this line is
    // reached; the zero only guards the division.
    return L(keptCount ? kept / keptCount : 0);
}

}  // namespace

// Feedback values are subtracted, so -0.5 adds half of the previous output. All coefficients are
// binary fractions, which allows an exact comparison.
TEST(Loudness, BiquadRunsDirectFormOneFromRest) {
    const std::vector<float> impulse = {1, 0, 0, 0};
    const std::vector<double> b = {0.5, 0.25, 0.125};
    const std::vector<double> a = {-0.5, 0.0};
    // y0 = 0.5, y1 = 0.25 + 0.5*0.5, y2 = 0.125 + 0.5*0.5, y3 = 0.5*0.375
    EXPECT_EQ(Loudness::biquad(impulse, b, a), (std::vector<float>{0.5f, 0.5f, 0.375f, 0.1875f}));
    EXPECT_TRUE(Loudness::biquad(std::vector<float>{}, b, a).empty());
    // The first list must hold three values and the second two; other sizes throw.
    EXPECT_THROW(Loudness::biquad(impulse, std::vector<double>{1, 0}, a), std::invalid_argument);
    EXPECT_THROW(Loudness::biquad(impulse, b, std::vector<double>{0}), std::invalid_argument);
}

TEST(Loudness, NothingMeasurableGivesMinusSeventy) {
    EXPECT_EQ(Loudness::integrated(std::vector<std::vector<float>>{}, rate), -70.0);
    EXPECT_EQ(Loudness::integrated({{}}, rate), -70.0);
    // The first channel sets the length, so an empty one leaves nothing to measure even beside a
    // full-scale tone.
    EXPECT_EQ(Loudness::integrated({{}, sine(997, 1.0, 1.0)}, rate), -70.0);
    EXPECT_EQ(Loudness::integrated({sine(997, 0.399, 1.0)}, rate), -70.0);
    EXPECT_EQ(Loudness::integrated({std::vector<float>(48000 * 3, 0.0f)}, rate), -70.0);
    // Below the absolute gate: a sine at about -90 LUFS.
    EXPECT_EQ(Loudness::integrated({sine(997, 2.0, 3e-5)}, rate), -70.0);
}

TEST(Loudness, FullScaleSineAndItsStereoCopy) {
    const std::vector<float> tone = sine(997, 5.0, 1.0);
    // A full-scale sine has a mean square of 0.5, which is -3.01 dB; near 1 kHz the filter's gain
    // and the -0.691 offset cancel. Two copies add up to 1.0, hence 0.
    EXPECT_NEAR(Loudness::integrated({tone}, rate), -3.01, 0.01);
    EXPECT_NEAR(Loudness::integrated({tone, tone}, rate), 0.0, 0.01);
}

TEST(Loudness, OnlyWholeBlocksAreMeasured) {
    const std::size_t B = 19200, H = 4800;
    std::vector<float> signal = sine(997, 1.0, 0.25);
    for (std::size_t i = B; i < signal.size(); ++i) signal[i] *= 4.0f;  // louder after the first block

    const std::vector<float> oneBlock(signal.begin(), signal.begin() + B);
    const std::vector<float> almostTwo(signal.begin(), signal.begin() + B + H - 1);
    const std::vector<float> two(signal.begin(), signal.begin() + B + H);
    const double first = Loudness::integrated({oneBlock}, rate);
    EXPECT_EQ(Loudness::integrated({almostTwo}, rate), first);
    // The last quarter of the second block has 16 times the power, so that block has (3 + 16) / 4
    // = 4.75 times the first. The mean of both is 2.875 times, about 4.6 dB up, and the first
    // block stays inside the relative gate.
    EXPECT_GT(Loudness::integrated({two}, rate), first + 0.5);
}

TEST(Loudness, RandomSignalsAgreeWithLibebur128) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const std::vector<float> left = speechLikeNoise(seed, 20.0);
        std::vector<float> right = speechLikeNoise(seed + 100, 20.0);
        const std::vector<float> tone = sine(220.0 * seed, 20.0, 0.2);
        // The tone is added to one channel only, so the two channels differ in spectrum as well as
        // in level.
        for (std::size_t i = 0; i < right.size(); ++i) right[i] += tone[i];

        EXPECT_NEAR(Loudness::integrated({left}, rate), referenceLoudness({left}), 0.01) << seed;
        EXPECT_NEAR(Loudness::integrated({left, right}, rate), referenceLoudness({left, right}), 0.01) << seed;
    }
}

TEST(Loudness, SummingByHopsMatchesTheBlockByBlockRecipe) {
    const std::vector<float> left = speechLikeNoise(7, 6.0);
    const std::vector<float> right = speechLikeNoise(8, 6.0);
    // 48 kHz blocks are whole hops; at 11,025 Hz a block (4,410) is not four hops (4 x 1,102).
    for (double sampleRate : {48000.0, 11025.0}) {
        // Four hops of 1,102 are two samples short of a block, so summing hops alone would miss
        // samples at 11,025 Hz. The tolerance of 1e-9 leaves room for rounding only.
        EXPECT_NEAR(Loudness::integrated({left, right}, sampleRate), plainLoudness({left, right}, sampleRate), 1e-9)
            << sampleRate;
    }
}

// The first channel's length decides how much is measured. The filter still rings after a signal
// ends, so exact equality with the padded copies means that it must run on over the missing
// samples.
TEST(Loudness, ChannelsOfOtherLengthsAreNotReadPastTheirEnd) {
    const std::vector<float> longer = speechLikeNoise(11, 3.0);
    const std::vector<float> shorter = speechLikeNoise(12, 1.5);

    // A shorter later channel reads as silence past its end.
    std::vector<float> padded = shorter;
    padded.resize(longer.size(), 0.0f);
    EXPECT_EQ(Loudness::integrated({longer, shorter}, rate), Loudness::integrated({longer, padded}, rate));

    // A longer later channel is read up to the first channel's length.
    const std::vector<float> cut(longer.begin(), longer.begin() + static_cast<std::ptrdiff_t>(shorter.size()));
    EXPECT_EQ(Loudness::integrated({shorter, longer}, rate), Loudness::integrated({shorter, cut}, rate));

    // A later channel shorter than one block still measures.
    const std::vector<float> tiny(100, 0.5f);
    std::vector<float> tinyPadded = tiny;
    tinyPadded.resize(longer.size(), 0.0f);
    EXPECT_EQ(Loudness::integrated({longer, tiny}, rate), Loudness::integrated({longer, tinyPadded}, rate));
}

TEST(Loudness, LimiterPassesAQuietSignalBitForBit) {
    const std::vector<float> quiet = sine(440, 1.0, 0.5);
    const Loudness::Limited out = Loudness::limit(quiet, 0.76f, rate, 1.0, 60.0);
    // The peak of 0.5 is under the ceiling, so the gain must stay exactly 1; even a rounding
    // difference would fail here.
    EXPECT_EQ(out.samples, quiet);
    EXPECT_EQ(out.touched, 0.0);

    const Loudness::Limited empty = Loudness::limit(std::vector<float>{}, 0.76f, rate, 1.0, 60.0);
    EXPECT_TRUE(empty.samples.empty());
    EXPECT_EQ(empty.touched, 0.0);
}

TEST(Loudness, LimiterAnticipatesASpikeAndReleases) {
    std::vector<float> signal(48000, 0.1f);
    // 48 samples are the 1 ms look-ahead at 48 kHz. The spike needs a gain of 0.76, which must
    // already be in full force 48 samples earlier: 0.1 becomes 0.076, and the samples before that
    // stay exact.
    const std::size_t spike = 24000, w = 48;
    signal[spike] = 1.0f;
    const Loudness::Limited out = Loudness::limit(signal, 0.76f, rate, 1.0, 60.0);

    for (std::size_t i = 0; i < spike - w; ++i) ASSERT_EQ(out.samples[i], 0.1f) << i;
    for (std::size_t i = spike - w; i < spike; ++i) ASSERT_FLOAT_EQ(out.samples[i], 0.076f) << i;
    EXPECT_FLOAT_EQ(out.samples[spike], 0.76f);
    // Recovery with the 60 ms release: 100 ms after the spike the gain is 1 - 0.24 e^(-100/60).
    EXPECT_NEAR(out.samples[spike + 4800] / 0.1f, 1.0 - 0.24 * std::exp(-100.0 / 60.0), 1e-3);
    // Recovery starts with the sample right after the spike; the gain is not held.
    EXPECT_GT(out.samples[spike + 1], out.samples[spike - 1]);
    // The dip below -1 dB lasts about 47 ms: a few of the 50 accounting blocks.
    EXPECT_GE(out.touched, 3.0 / 50.0);
    // The spike is the first sample of block 25 (24000 / 960). The look-ahead lies in block 24 and
    // the 47 ms reach into block 27, so at most four blocks can count.
    EXPECT_LE(out.touched, 4.0 / 50.0);
}

TEST(Loudness, LimiterNeverExceedsTheCeiling) {
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(0.0f, 0.6f);
    std::vector<float> loud(96000);
    for (float& s : loud) s = noise(gen);
    for (float ceiling : {0.76f, 0.5f, 0.9999f}) {
        const Loudness::Limited out = Loudness::limit(loud, ceiling, rate, 1.0, 60.0);
        // There is no tolerance: a product rounded up by a single float step above the ceiling
        // fails.
        for (std::size_t i = 0; i < loud.size(); ++i) ASSERT_LE(std::fabs(out.samples[i]), ceiling) << i;
        EXPECT_GT(out.touched, 0.9);
    }
}

TEST(Loudness, LimiterCountsWholeAccountingBlocksOnly) {
    // Everything far above the ceiling: every whole 20 ms block is touched; the last 10 ms never counts.
    const std::vector<float> loud(960 * 10 + 480, 1.0f);
    // The share is 10 of 10 whole blocks; counting the part block in the total would give less
    // than 1.
    EXPECT_EQ(Loudness::limit(loud, 0.5f, rate, 1.0, 60.0).touched, 1.0);

    // Loud only in the trailing part block: nothing counted.
    std::vector<float> tail(960 * 10 + 480, 0.1f);
    for (std::size_t i = 960 * 10 + 100; i < tail.size(); ++i) tail[i] = 1.0f;
    // A look-ahead of 0 ms still acts one sample early: the loud part begins at offset 100, offset
    // 99 is already halved to 0.05, and offset 98 is unchanged.
    const Loudness::Limited out = Loudness::limit(tail, 0.5f, rate, 0.0, 60.0);  // look-ahead of one sample
    EXPECT_EQ(out.touched, 0.0);
    EXPECT_EQ(out.samples[960 * 10 + 98], 0.1f);
    EXPECT_FLOAT_EQ(out.samples[960 * 10 + 99], 0.05f);
    EXPECT_FLOAT_EQ(out.samples[960 * 10 + 100], 0.5f);
}
