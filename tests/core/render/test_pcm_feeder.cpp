/*
 * Checks how a mono mix is cut into stereo buffers and handed to an audio input as a writer
 * advances. A recording input stands in for the real one: it limits how many buffers it takes, can
 * refuse one, and keeps what it accepted. The tests call feed with the writer's time in seconds,
 * then compare the recorded starts and samples with the feeder's position, finished flag and
 * error. The feeder keeps its position between calls, so the order of the feeds within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/render/PCMFeeder.h"

using kestrune::PCMFeeder;

namespace {

/// An audio input that takes buffers while it has room, refuses the one numbered `refuseAt`, and records all.
class RecordingInput : public PCMFeeder::Input {
public:
    std::size_t room = std::numeric_limits<std::size_t>::max();  // buffers taken before it stops being ready
    std::optional<std::size_t> refuseAt;
    std::vector<std::int64_t> starts;
    std::vector<float> frames;  // interleaved, as received
    int finishedCount = 0;
    bool formatSeen = false;

    // Room counts buffers over the input's whole life, not free slots, so a test reopens a full
    // input by raising it.
    bool readyForMoreMediaData() override { return starts.size() < room; }
    bool append(const PCMFeeder::Buffer& buffer) override {
        // The index counts from zero. A refused buffer is not recorded, so the count stays put and
        // a retry would be refused too.
        if (refuseAt && starts.size() == *refuseAt) return false;
        formatSeen = buffer.format == PCMFeeder::format;
        starts.push_back(buffer.start);
        frames.insert(frames.end(), buffer.interleaved.begin(), buffer.interleaved.end());
        return true;
    }
    void markAsFinished() override { ++finishedCount; }
};

// The values rise from 0 to just below 1 without repeating, so a lost, doubled or shifted sample
// shows.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(i) / static_cast<float>(n);
    return out;
}

}  // namespace

TEST(PCMFeeder, DeclaresInterleavedStereoFloatAt48kHz) {
    const auto& f = PCMFeeder::format;
    EXPECT_EQ(f.sampleRate, 48000.0);
    EXPECT_EQ(f.formatID, 0x6c70636du);
    EXPECT_EQ(f.formatFlags, 9u);
    EXPECT_EQ(f.bytesPerPacket, 8u);
    EXPECT_EQ(f.framesPerPacket, 1u);
    EXPECT_EQ(f.bytesPerFrame, 8u);
    EXPECT_EQ(f.channelsPerFrame, 2u);
    EXPECT_EQ(f.bitsPerChannel, 32u);
    EXPECT_EQ(f.reserved, 0u);
}

TEST(PCMFeeder, FeedsInBuffersOfAtMost4096FramesOnBothChannels) {
    const std::vector<float> mono = ramp(10000);
    RecordingInput input;
    PCMFeeder feeder(mono, input, true);
    feeder.feed(std::numeric_limits<double>::infinity());
    // 10,000 samples split into 4096 + 4096 + 1808; the last buffer is short, not padded.
    EXPECT_EQ(input.starts, (std::vector<std::int64_t>{0, 4096, 8192}));
    ASSERT_EQ(input.frames.size(), 20000u);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        ASSERT_EQ(input.frames[2 * i], mono[i]);
        ASSERT_EQ(input.frames[2 * i + 1], mono[i]);
    }
    EXPECT_TRUE(input.formatSeen);
    EXPECT_EQ(feeder.pos(), 10000u);
    EXPECT_TRUE(feeder.finished());
    EXPECT_EQ(input.finishedCount, 1);
    feeder.feed(1e9);
    EXPECT_EQ(input.finishedCount, 1) << "the input is finished once";
    EXPECT_FALSE(feeder.error());
}

TEST(PCMFeeder, FollowsTheWriterAndTheInput) {
    RecordingInput input;
    PCMFeeder feeder(ramp(48000), input, true);
    // Up to 0.1 s: buffers start while the position is before 4,800 samples.
    feeder.feed(0.1);
    EXPECT_EQ(input.starts, (std::vector<std::int64_t>{0, 4096}));
    EXPECT_EQ(feeder.pos(), 8192u);
    feeder.feed(0.1);
    EXPECT_EQ(input.starts.size(), 2u) << "nothing more until the writer moves on";

    // An input that is not ready takes nothing and the position waits.
    input.room = 3;
    // Two buffers are already in, so a room of 3 admits one more and the position stops at 3 x
    // 4096 = 12,288.
    feeder.feed(10);
    EXPECT_EQ(input.starts.size(), 3u);
    EXPECT_EQ(feeder.pos(), 12288u);
    EXPECT_FALSE(feeder.finished());
    input.room = 100;
    feeder.feed(10);
    EXPECT_EQ(feeder.pos(), 48000u);
    EXPECT_TRUE(feeder.finished());
}

TEST(PCMFeeder, RefusedBufferStopsWithItsText) {
    RecordingInput input;
    input.refuseAt = 1;
    PCMFeeder feeder(ramp(9000), input, true);
    feeder.feed(100);
    EXPECT_EQ(feeder.error(), "append returned false");
    // Only the accepted first buffer counts: the position stays at the start of the refused one.
    EXPECT_EQ(feeder.pos(), 4096u);
    EXPECT_FALSE(feeder.finished());
    EXPECT_EQ(input.finishedCount, 0);
}

TEST(PCMFeeder, DisabledFeederDoesNothingAndEmptyMixFinishesAtOnce) {
    RecordingInput input;
    PCMFeeder off(ramp(100), input, false);
    off.feed(100);
    EXPECT_TRUE(input.starts.empty());
    EXPECT_EQ(input.finishedCount, 0);
    EXPECT_FALSE(off.finished());

    PCMFeeder empty({}, input, true);
    // With no samples left to send, even a writer at time 0 gets the input finished.
    empty.feed(0);
    EXPECT_TRUE(input.starts.empty());
    EXPECT_TRUE(empty.finished());
    EXPECT_EQ(input.finishedCount, 1);
}
