#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

#include "KestruneCore/analysis/Beats.h"
#include "KestruneCore/document/DocumentError.h"
#include "KestruneCore/document/JSONReader.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "tests/support/core/MediaFixtures.h"
#include "tests/support/core/RecordText.h"

using kestrune::BeatGrid;
using kestrune::DocumentError;
using kestrune::MonoAudio;
using kestrune::testing::readText;
using kestrune::testing::writeText;
namespace Beats = kestrune::Beats;

namespace {

constexpr double rate = 22050;

struct Clicks {
    double bpm = 128;
    double seconds = 12;
    double offset = 0.2;     // time of the first click
    double amplitude = 0.8;  // peak of an ordinary click
    double sampleRate = rate;
    int barLength = 4;  // every barLength-th click, from click `barStart` on, carries a low thump
    int barStart = 0;
};

// A steady click track: a 3 ms burst of decaying noise on every beat; bar starts add a 110 Hz thump.
std::vector<float> clickTrack(const Clicks& c) {
    std::vector<float> out(static_cast<std::size_t>(c.seconds * c.sampleRate), 0.0f);
    std::uint32_t noise = 12345;
    const double interval = 60 / c.bpm;
    for (int beat = 0;; ++beat) {
        const double t = c.offset + beat * interval;
        const auto at = static_cast<std::size_t>(std::llround(t * c.sampleRate));
        if (at >= out.size()) break;
        const bool barStart = beat >= c.barStart && (beat - c.barStart) % c.barLength == 0;
        const auto burst = static_cast<std::size_t>(0.003 * c.sampleRate);
        const auto thump = static_cast<std::size_t>(0.06 * c.sampleRate);
        for (std::size_t i = 0; i < std::max(burst, barStart ? thump : 0) && at + i < out.size(); ++i) {
            const double s = i / c.sampleRate;
            double v = 0;
            if (i < burst) {
                noise = noise * 1664525u + 1013904223u;
                v += (static_cast<double>(noise >> 8) / (1u << 24) * 2 - 1) * std::exp(-s / 0.001);
            }
            if (barStart) v += std::sin(2 * std::numbers::pi * 110 * s) * std::exp(-s / 0.02);
            out[at + i] += static_cast<float>(c.amplitude * 0.5 * v);
        }
    }
    return out;
}

std::optional<BeatGrid> detect(const std::vector<float>& samples, double from = 0,
                               std::optional<double> to = std::nullopt, int beatsPerBar = 4,
                               double sampleRate = rate) {
    return Beats::detect(samples, sampleRate, from, to, beatsPerBar);
}

// How far `t` lies after the nearest click of the track (negative: before it).
double offClick(double t, const Clicks& c) {
    const double interval = 60 / c.bpm;
    const double k = std::round((t - c.offset) / interval);
    return t - (c.offset + k * interval);
}

// A beat sits on the rise of the click's energy: up to 10 ms before the click's first sample.
void expectOnAClick(double t, const Clicks& c) {
    const double off = offClick(t, c);
    EXPECT_GE(off, -0.010) << t;
    EXPECT_LE(off, 0.001) << t;
}

}  // namespace

TEST(Beats, FindsTheTempoAndBeatsOfClickTracks) {
    struct Case {
        double bpm;
        double interval;  // 60 / bpm on 0.000001
    };
    for (const Case& c : {Case{128, 0.46875}, Case{90, 0.666667}, Case{140, 0.428571}}) {
        SCOPED_TRACE(c.bpm);
        const Clicks track{.bpm = c.bpm, .offset = 0.3};
        const auto grid = detect(clickTrack(track));
        ASSERT_TRUE(grid);
        EXPECT_EQ(grid->bpm, c.bpm);
        EXPECT_EQ(grid->interval, c.interval);
        EXPECT_GE(grid->confidence, 0.9);
        EXPECT_LE(grid->confidence, 1.0);

        // The grid starts at the first click and every beat lies on a click, one interval apart.
        expectOnAClick(grid->firstBeat, track);
        EXPECT_NEAR(grid->firstBeat, 0.3, 0.01);
        ASSERT_GE(grid->beats.size(), 10u);
        EXPECT_EQ(grid->beats.front(), grid->firstBeat);
        EXPECT_LT(grid->beats.back(), 12.0);
        for (std::size_t i = 0; i < grid->beats.size(); ++i) {
            expectOnAClick(grid->beats[i], track);
            if (i > 0) {
                EXPECT_NEAR(grid->beats[i] - grid->beats[i - 1], 60 / c.bpm, 0.0011) << "beat " << i;
            }
        }
        // Onset frames are centred on their samples: the music starts a few frames before the click.
        EXPECT_NEAR(grid->musicStarts, 0.3, 0.05);

        // Bars start on the thumps: clicks 0, 4, 8, …
        EXPECT_EQ(grid->firstDownbeat, grid->beats[0]);
        ASSERT_EQ(grid->downbeats.size(), (grid->beats.size() + 3) / 4);
        for (std::size_t i = 0; i < grid->downbeats.size(); ++i)
            EXPECT_EQ(grid->downbeats[i], grid->beats[4 * i]);
        EXPECT_GT(grid->downbeatConfidence, 0.3);
        EXPECT_TRUE(grid->offGrid.empty());
    }
}

TEST(Beats, BeatTimesComeFromTheUnroundedInterval) {
    // At 140 BPM the rounded interval 0.428571 falls behind the true one by 0.43 µs a beat: beat n lies
    // within a millisecond of its own time, not of firstBeat + n × interval.
    const Clicks track{.bpm = 140, .seconds = 60, .offset = 0.1};
    const auto grid = detect(clickTrack(track));
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->interval, 0.428571);
    for (std::size_t i = 0; i < grid->beats.size(); ++i)
        EXPECT_NEAR(grid->beats[i], grid->firstBeat + i * (60.0 / 140), 0.0011) << "beat " << i;
}

TEST(Beats, ResamplesOtherRates) {
    const Clicks at44{.bpm = 128, .offset = 0.25, .sampleRate = 44100};
    const Clicks at22{.bpm = 128, .offset = 0.25};
    const auto high = detect(clickTrack(at44), 0, std::nullopt, 4, 44100);
    const auto plain = detect(clickTrack(at22));
    ASSERT_TRUE(high && plain);
    EXPECT_EQ(high->bpm, 128);
    ASSERT_EQ(high->beats.size(), plain->beats.size());
    for (std::size_t i = 0; i < high->beats.size(); ++i) EXPECT_NEAR(high->beats[i], plain->beats[i], 0.002);
}

TEST(Beats, AStretchMustBeLongerThanFourSeconds) {
    const std::vector<float> track = clickTrack({.bpm = 128, .seconds = 6});
    const std::vector<float> four(track.begin(), track.begin() + 88200);
    const std::vector<float> more(track.begin(), track.begin() + 88201);
    EXPECT_FALSE(detect(four));
    ASSERT_TRUE(detect(more));
    EXPECT_EQ(detect(more)->bpm, 128);

    // The same bound holds for the stretch between `from` and `to`, and at other rates.
    EXPECT_FALSE(detect(track, 1, 5));
    EXPECT_TRUE(detect(track, 1, 5.0001));
    EXPECT_FALSE(detect(track, 5, 3));
    EXPECT_FALSE(detect(track, 5, 5));
    EXPECT_FALSE(detect(track, 10));  // starts past the end
    const std::vector<float> high = clickTrack({.bpm = 128, .seconds = 4, .sampleRate = 48000});
    EXPECT_FALSE(detect(high, 0, std::nullopt, 4, 48000));
}

TEST(Beats, TimesStayAbsoluteForALaterStretch) {
    const Clicks track{.bpm = 128, .seconds = 60, .offset = 0.2};
    const std::vector<float> samples = clickTrack(track);
    const auto grid = detect(samples, 10);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->bpm, 128);
    EXPECT_GE(grid->firstBeat, 10);
    EXPECT_LT(grid->firstBeat, 10 + 0.46875);
    EXPECT_GE(grid->firstDownbeat, 10);
    EXPECT_GE(grid->musicStarts, 10);
    for (double b : grid->beats) {
        EXPECT_GE(b, 10);
        expectOnAClick(b, track);
    }
    for (const auto& a : grid->accents) EXPECT_GE(a[0], 10);

    // A stretch that ends early keeps its beats before its end; a negative start and an end past the
    // samples are clamped to them.
    const auto middle = detect(samples, 10, 20);
    ASSERT_TRUE(middle);
    EXPECT_GE(middle->beats.front(), 10);
    EXPECT_LT(middle->beats.back(), 20);
    const auto clamped = detect(samples, -5, 100);
    const auto whole = detect(samples);
    ASSERT_TRUE(clamped && whole);
    EXPECT_EQ(*clamped, *whole);
}

TEST(Beats, SilenceHasNoBeat) {
    std::vector<float> silence(static_cast<std::size_t>(6 * rate), 0.0f);
    EXPECT_FALSE(detect(silence));

    // Hiss far below anything audible (−90 dBFS) is silence too.
    std::uint32_t noise = 7;
    std::vector<float> hiss(silence.size());
    for (float& v : hiss) {
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<float>((static_cast<double>(noise >> 8) / (1u << 24) * 2 - 1) * 3e-5);
    }
    EXPECT_FALSE(detect(hiss));

    // A stretch of silence inside music has no beat either, while the music around it has.
    std::vector<float> track = clickTrack({.bpm = 128, .seconds = 20});
    std::fill(track.begin() + static_cast<long>(5 * rate), track.begin() + static_cast<long>(15 * rate),
              0.0f);
    EXPECT_FALSE(detect(track, 5.5, 14.5));
    EXPECT_TRUE(detect(track, 0, 5.0));

    // Quiet music is not silence.
    const auto quiet = detect(clickTrack({.bpm = 128, .amplitude = 0.01}));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->bpm, 128);
}

TEST(Beats, BarsFollowTheAccentedBeat) {
    // Three beats to the bar, the thumps on clicks 1, 4, 7, …: the second position leads.
    const auto grid = detect(clickTrack({.bpm = 120, .barLength = 3, .barStart = 1}), 0, std::nullopt, 3);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->bpm, 120);
    ASSERT_GE(grid->beats.size(), 4u);
    EXPECT_EQ(grid->firstDownbeat, grid->beats[1]);
    ASSERT_EQ(grid->downbeats.size(), (grid->beats.size() + 1) / 3);
    for (std::size_t i = 0; i < grid->downbeats.size(); ++i)
        EXPECT_EQ(grid->downbeats[i], grid->beats[1 + 3 * i]);
    EXPECT_GT(grid->downbeatConfidence, 0.3);

    // A bar of one beat makes every beat a downbeat.
    const auto single = detect(clickTrack({.bpm = 120}), 0, std::nullopt, 1);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->downbeats, single->beats);
    EXPECT_EQ(single->downbeatConfidence, 1);

    // A bar longer than the stretch: the beats all fall in its first bar.
    const auto huge = detect(clickTrack({.bpm = 120}), 0, std::nullopt, 1'000'000'000);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->downbeats.size(), 1u);
}

TEST(Beats, RefusesABarOfNoBeats) {
    const std::vector<float> track = clickTrack({.bpm = 128});
    for (int beatsPerBar : {0, -1, -4}) {
        try {
            detect(track, 0, std::nullopt, beatsPerBar);
            ADD_FAILURE() << beatsPerBar << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "beatsPerBar must be at least 1, not " + std::to_string(beatsPerBar));
        }
    }
    // Even where the stretch is too short to analyse.
    EXPECT_THROW(detect({}, 0, std::nullopt, 0), std::invalid_argument);
    EXPECT_THROW(detect(track, 0, std::nullopt, 4, 0), std::invalid_argument);
    EXPECT_THROW(detect(track, std::nan(""), std::nullopt, 4), std::invalid_argument);
    EXPECT_THROW(detect(track, 0, std::nan(""), 4), std::invalid_argument);
}

TEST(Beats, AccentsAreTheStrongestOnsetsFirst) {
    // Clicks at 128 BPM; three of them far louder than the rest.
    const Clicks track{.bpm = 128, .offset = 0.2, .amplitude = 0.1, .barLength = 1000};
    std::vector<float> samples = clickTrack(track);
    const Clicks loud{.bpm = 128, .seconds = 0.1, .offset = 0, .amplitude = 0.9, .barLength = 1000};
    const std::vector<float> burst = clickTrack(loud);
    const double interval = 60 / 128.0;
    for (int beat : {20, 5, 12}) {
        const auto at = static_cast<std::size_t>(std::llround((0.2 + beat * interval) * rate));
        for (std::size_t i = 0; i < burst.size(); ++i) samples[at + i] = burst[i];
    }
    const auto grid = detect(samples);
    ASSERT_TRUE(grid);
    ASSERT_GE(grid->accents.size(), 3u);
    EXPECT_LE(grid->accents.size(), 16u);
    EXPECT_EQ(grid->accents[0][1], 1.0);
    for (std::size_t i = 1; i < grid->accents.size(); ++i)
        EXPECT_LE(grid->accents[i][1], grid->accents[i - 1][1]);
    // The three loud clicks lead, whatever their order in time. An onset frame is centred on its
    // samples, so the strongest rise comes a little before the click.
    std::vector<double> leading;
    for (std::size_t i = 0; i < 3; ++i) leading.push_back(grid->accents[i][0]);
    std::sort(leading.begin(), leading.end());
    EXPECT_NEAR(leading[0], 0.2 + 5 * interval, 0.05);
    EXPECT_NEAR(leading[1], 0.2 + 12 * interval, 0.05);
    EXPECT_NEAR(leading[2], 0.2 + 20 * interval, 0.05);
    // No two accents closer than 0.9 beat.
    for (std::size_t i = 0; i < grid->accents.size(); ++i)
        for (std::size_t j = i + 1; j < grid->accents.size(); ++j)
            EXPECT_GE(std::fabs(grid->accents[i][0] - grid->accents[j][0]), 0.9 * interval - 0.001);
}

TEST(Beats, ReportsOneRangeWhereTheGridDoesNotFit) {
    // 30 s at 128 BPM whose clicks from 10 s to 20 s fall half a beat late.
    const double interval = 60 / 128.0;
    const Clicks onGrid{.bpm = 128, .seconds = 30, .offset = 0.2, .barLength = 1000};
    std::vector<float> samples = clickTrack(onGrid);
    const Clicks shifted{.bpm = 128, .seconds = 30, .offset = 0.2 + interval / 2, .barLength = 1000};
    const std::vector<float> late = clickTrack(shifted);
    for (std::size_t i = static_cast<std::size_t>(10 * rate); i < static_cast<std::size_t>(20 * rate); ++i)
        samples[i] = late[i];

    const auto grid = detect(samples);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->bpm, 128);
    ASSERT_EQ(grid->offGrid.size(), 1u);
    const auto range = grid->offGrid[0];
    EXPECT_GE(range[0], 10 - 8 * interval);
    EXPECT_LE(range[0], 10 + 8 * interval);
    EXPECT_GE(range[1], 20 - 8 * interval);
    EXPECT_LE(range[1], 20 + 8 * interval);
    EXPECT_GE(range[1] - range[0], 2 * 8 * interval - 0.01);  // at least two groups joined
}

TEST(Beats, CallsMayRunInParallel) {
    const std::vector<float> samples = clickTrack({.bpm = 140});
    const auto alone = detect(samples);
    std::vector<std::future<std::optional<BeatGrid>>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return detect(samples); }));
    for (auto& r : runs) EXPECT_EQ(r.get(), alone);
}

TEST(Beats, OnsetStrengthHasOneFramePerHop) {
    for (std::size_t length : {0u, 255u, 256u, 22050u}) {
        const auto strength = Beats::onsetStrength(std::vector<float>(length, 0.0f));
        ASSERT_TRUE(strength);
        EXPECT_EQ(strength->flux.size(), length / 256 + 1);
        EXPECT_EQ(strength->lowFlux.size(), length / 256 + 1);
    }
    // A full-scale 1 kHz sine first rises in the frames that reach it and then holds still.
    std::vector<float> tone(22050);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / rate));
    const auto strength = Beats::onsetStrength(tone);
    ASSERT_TRUE(strength);
    EXPECT_GT(strength->flux[0], 1.0);
    EXPECT_NEAR(strength->flux[40], 0.0, 1e-3);
    EXPECT_NEAR(strength->lowFlux[40], 0.0, 1e-6);
}

TEST(Beats, FindsTheBeatsOfADecodedFile) {
    kestrune::testing::MediaFixtures media;
    const auto file =
        media.make("clicks-120.m4a",
                   {"-f", "lavfi", "-i",
                    "aevalsrc='0.8*gte(t,0.25)*lt(mod(t-0.25,0.5),0.004)*sin(2*PI*2000*t)':s=44100:d=12",
                    "-c:a", "aac", "-b:a", "64k"});
    const MonoAudio audio = kestrune::AudioDecoder::decode(file, Beats::analysisRate);
    const auto grid = Beats::detect(audio, 0, std::nullopt, 4);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->bpm, 120);
    EXPECT_EQ(grid->interval, 0.5);
    // On the rise of the first click, which the AAC coding smears a little ahead of it.
    EXPECT_NEAR(grid->firstBeat, 0.25, 0.015);
    for (double b : grid->beats) EXPECT_NEAR(std::remainder(b - 0.25, 0.5), 0.0, 0.015) << b;
}

TEST(BeatGrid, WritesAllElevenKeysSorted) {
    BeatGrid grid;
    grid.bpm = 128;
    grid.interval = 0.46875;
    grid.firstBeat = 0.2;
    grid.firstDownbeat = 0.669;
    grid.beats = {0.2, 0.669};
    grid.downbeats = {0.669};
    grid.musicStarts = 0.186;
    grid.confidence = 0.97;
    grid.downbeatConfidence = 0.5;
    grid.accents = {{0.669, 1}, {0.2, 0.83}};
    grid.offGrid = {{3.5, 7.25}};
    const std::string text = writeText(grid);
    EXPECT_EQ(text,
              "{\"accents\":[[0.669,1],[0.2,0.83]],\"beats\":[0.2,0.669],\"bpm\":128,\"confidence\":0.97,"
              "\"downbeatConfidence\":0.5,\"downbeats\":[0.669],\"firstBeat\":0.2,\"firstDownbeat\":0.669,"
              "\"interval\":0.46875,\"musicStarts\":0.186,\"offGrid\":[[3.5,7.25]]}");
    EXPECT_EQ(readText<BeatGrid>(text), grid);

    // Empty lists are still written.
    EXPECT_EQ(
        writeText(BeatGrid{}),
        "{\"accents\":[],\"beats\":[],\"bpm\":0,\"confidence\":0,\"downbeatConfidence\":0,\"downbeats\":[],"
        "\"firstBeat\":0,\"firstDownbeat\":0,\"interval\":0,\"musicStarts\":0,\"offGrid\":[]}");
}

TEST(BeatGrid, ReadingRequiresEveryKeyAndPairsOfTwo) {
    BeatGrid grid;
    grid.accents = {{1, 1}};
    grid.offGrid = {{2, 3}};
    const std::string text = writeText(grid);
    for (const char* key : {"bpm", "interval", "firstBeat", "firstDownbeat", "beats", "downbeats",
                            "musicStarts", "confidence", "downbeatConfidence", "accents", "offGrid"}) {
        nlohmann::json value = kestrune::JSONReader::parse(text);
        value.erase(key);
        EXPECT_THROW(BeatGrid::read(value, {}), DocumentError) << key;
    }
    for (const char* pair : {"[1]", "[1,2,3]", "[1,\"2\"]", "1"}) {
        nlohmann::json value = kestrune::JSONReader::parse(text);
        value["offGrid"] = nlohmann::json::array({kestrune::JSONReader::parse(pair)});
        EXPECT_THROW(BeatGrid::read(value, {}), DocumentError) << pair;
    }
}
