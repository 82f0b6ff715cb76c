#include <gtest/gtest.h>

#include <cmath>

#include "KestruneCore/analysis/UtteranceSplitter.h"

using kestrune::MonoAudio;
namespace UtteranceSplitter = kestrune::UtteranceSplitter;

namespace {

constexpr double rate = 16000;

// `seconds` of silence with a 300 Hz tone at amplitude `level` over each [from, to) of `bursts`.
MonoAudio bursts(double seconds, const std::vector<std::pair<double, double>>& spans, float level = 0.3f) {
    MonoAudio audio{rate, std::vector<float>(std::size_t(seconds * rate), 0.0f)};
    for (const auto& [from, to] : spans)
        for (auto i = std::size_t(from * rate); i < std::size_t(to * rate) && i < audio.samples.size(); ++i)
            audio.samples[i] = level * float(std::sin(2 * M_PI * 300 * double(i) / rate));
    return audio;
}

double at(std::size_t sample) { return double(sample) / rate; }

}  // namespace

TEST(UtteranceSplitter, NoSpeechGivesNoUtterances) {
    EXPECT_TRUE(UtteranceSplitter::split(MonoAudio{rate, {}}).empty());
    EXPECT_TRUE(UtteranceSplitter::split(bursts(2, {})).empty());
    EXPECT_TRUE(UtteranceSplitter::split(bursts(2, {{0, 2}})).empty());  // a steady hum has no pauses to speak between
}

TEST(UtteranceSplitter, ShortPausesStayInsideAnUtteranceAndLongOnesSplit) {
    // Pause of 0.2 s: one utterance with its margins.
    auto one = UtteranceSplitter::split(bursts(4, {{0.5, 1.5}, {1.7, 2.5}}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(at(one[0].first), 0.3, 0.021);
    EXPECT_NEAR(at(one[0].end), 2.7, 0.021);

    // Pause of 1 s: two utterances, each with its margins.
    auto two = UtteranceSplitter::split(bursts(4, {{0.5, 1.5}, {2.5, 3.5}}));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(at(two[0].first), 0.3, 0.021);
    EXPECT_NEAR(at(two[0].end), 1.7, 0.021);
    EXPECT_NEAR(at(two[1].first), 2.3, 0.021);
    EXPECT_NEAR(at(two[1].end), 3.7, 0.021);

    // Pause of 0.3 s just above the splitting length: margins stop at the middle of the pause.
    auto tight = UtteranceSplitter::split(bursts(3, {{0.1, 1.0}, {1.3, 2.9}}));
    ASSERT_EQ(tight.size(), 1u) << "0.3 s is under the splitting pause";
    auto close = UtteranceSplitter::split(bursts(3, {{0.1, 1.0}, {1.5, 2.96}}));
    ASSERT_EQ(close.size(), 2u);
    EXPECT_NEAR(at(close[0].first), 0.0, 0.021);  // clamped to the start
    EXPECT_NEAR(at(close[0].end), 1.2, 0.021);
    EXPECT_NEAR(at(close[1].first), 1.3, 0.021);
    EXPECT_EQ(close[1].end, std::size_t(3 * rate));  // clamped to the end
    EXPECT_LE(close[0].end, close[1].first);
}

TEST(UtteranceSplitter, LongSpeechIsCutIntoBoundedUtterances) {
    // 30 s of one-second bursts with 0.3 s pauses: grouped into utterances of at most 20 s of speech.
    std::vector<std::pair<double, double>> spans;
    for (double t = 5; t + 1 <= 35; t += 1.3) spans.push_back({t, t + 1});
    const auto audio = bursts(40, spans);
    const auto pieces = UtteranceSplitter::split(audio);
    ASSERT_GE(pieces.size(), 2u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_LE(at(pieces[i].end - pieces[i].first), UtteranceSplitter::maxLength + 2 * UtteranceSplitter::margin);
        if (i > 0) {
            EXPECT_LE(pieces[i - 1].end, pieces[i].first);
        }
    }
    // Every burst lies whole inside one utterance.
    for (const auto& [from, to] : spans) {
        bool inside = false;
        for (const auto& u : pieces) inside = inside || (at(u.first) <= from && to <= at(u.end));
        EXPECT_TRUE(inside) << from;
    }

    // 30 s without any pause, a little softer from 22.0 to 22.1 s: cut there.
    auto steady = bursts(45, {{5, 22.0}, {22.1, 35}});
    for (auto i = std::size_t(22.0 * rate); i < std::size_t(22.1 * rate); ++i)
        steady.samples[i] = 0.15f * float(std::sin(2 * M_PI * 300 * double(i) / rate));
    const auto cut = UtteranceSplitter::split(steady);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_NEAR(at(cut[0].first), 4.8, 0.021);
    EXPECT_GT(at(cut[0].end), 22.0);
    EXPECT_LT(at(cut[0].end), 22.1);
    EXPECT_EQ(cut[0].end, cut[1].first);
    EXPECT_NEAR(at(cut[1].end), 35.2, 0.021);
}
