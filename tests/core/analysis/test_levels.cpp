/*
 * Checks a level meter that cuts a mono signal into 10 ms windows, keeps the mean of the squared
 * samples of each, and reads groups of windows out as decibels or as an envelope. Audio goes in to
 * test the cutting, while ready-made mean squares go in directly to test the decibel step on its
 * own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KestruneCore/analysis/Levels.h"

using kestrune::Levels;
using kestrune::MonoAudio;

TEST(Levels, MeasuresOnlyWholeTenMillisecondWindows) {
    struct Case {
        double rate;
        std::size_t samples;
        std::size_t windows;
    };
    const Case cases[] = {
        {16000, 250, 1},  // 160-sample windows; the last 90 samples are not measured
        {16000, 150, 0},  {16000, 160, 1},  {16000, 16000, 100}, {48000, 959, 1},
        {48000, 960, 2},  {22050, 441, 2},  // 220-sample windows
        {50, 1000, 0},                       // under 100 Hz a window holds no sample
        {16000, 0, 0},
    };
    for (const auto& c : cases) {
        // The window length is cut down to whole samples: 22050 Hz gives 220.5, so 220, and 441
        // samples make two windows with one sample over. At 50 Hz it is 0.5, cut to 0, and there
        // is no window at all.
        const Levels levels(MonoAudio{c.rate, std::vector<float>(c.samples, 0.25f)});
        EXPECT_EQ(levels.meanSquare.size(), c.windows) << c.rate << " Hz, " << c.samples << " samples";
    }
}

TEST(Levels, EachWindowHoldsTheMeanOfItsSquares) {
    std::vector<float> samples(320, 0.0f);
    for (std::size_t i = 0; i < 160; ++i) samples[i] = i % 2 ? 0.5f : -0.5f;
    samples[160] = 1.0f;  // one sample in the second window
    const Levels levels(MonoAudio{16000, samples});
    ASSERT_EQ(levels.meanSquare.size(), 2u);
    EXPECT_DOUBLE_EQ(levels.meanSquare[0], 0.25);
    EXPECT_DOUBLE_EQ(levels.meanSquare[1], 1.0 / 160);
}

TEST(Levels, DecibelsPerGroupOfWindows) {
    // A group averages its mean squares before the root is taken: 1.0 and 0.0 give 0.5. The added
    // 1e-9 keeps the logarithm finite on silence, where 20·log10(1e-9) is -180.
    const Levels levels(std::vector<double>{1.0, 0.0, 0.01, 0.01, 0.5});
    // Groups of two: the last window has no partner and is left out.
    const std::vector<float> pairs = levels.db(2);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_FLOAT_EQ(pairs[0], float(20 * std::log10(std::sqrt(0.5) + 1e-9)));
    EXPECT_FLOAT_EQ(pairs[1], float(20 * std::log10(0.1 + 1e-9)));

    const std::vector<float> each = levels.db(1);
    ASSERT_EQ(each.size(), 5u);
    EXPECT_NEAR(each[0], 0.0f, 1e-6);  // full scale: 20·log10(1 + 1e-9)
    EXPECT_FLOAT_EQ(each[1], -180.0f);  // digital silence
    // A group larger than the five windows, or of size zero, gives an empty result.
    EXPECT_EQ(levels.db(6).size(), 0u);
    EXPECT_EQ(levels.db(0).size(), 0u);
}

TEST(Levels, AFullScaleSquareWaveReadsZeroDecibels) {
    std::vector<float> samples(1600);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 8) % 2 ? 1.0f : -1.0f;
    const Levels levels(MonoAudio{16000, samples});
    for (double m : levels.meanSquare) EXPECT_DOUBLE_EQ(m, 1.0);
    for (float db : levels.db(1)) EXPECT_EQ(db, float(20 * std::log10(1 + 1e-9)));
}

TEST(Levels, TheEnvelopeHasOneLevelPerWindow) {
    const Levels levels(std::vector<double>{0.0, 1e-4, 1.0});
    const kestrune::Envelope envelope = levels.envelope();
    EXPECT_EQ(envelope.hop, 0.01);
    EXPECT_EQ(envelope.db, levels.db(1));
    EXPECT_EQ(Levels::window, 0.01);
    EXPECT_TRUE(Levels().envelope().db.empty());
}
