#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestruneCore/media/RenderError.h"
#include "KestruneCore/render/PCMFeeder.h"
#include "KestruneCore/render/PendingFrame.h"

using kestrune::FrameTime;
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

    bool readyForMoreMediaData() override { return starts.size() < room; }
    bool append(const PCMFeeder::Buffer& buffer) override {
        if (refuseAt && starts.size() == *refuseAt) return false;
        formatSeen = buffer.format == PCMFeeder::format;
        starts.push_back(buffer.start);
        frames.insert(frames.end(), buffer.interleaved.begin(), buffer.interleaved.end());
        return true;
    }
    void markAsFinished() override { ++finishedCount; }
};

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
    empty.feed(0);
    EXPECT_TRUE(input.starts.empty());
    EXPECT_TRUE(empty.finished());
    EXPECT_EQ(input.finishedCount, 1);
}

namespace {

struct Picture {
    int id = 0;
};

class RecordingFrames : public kestrune::FrameInput<Picture> {
public:
    bool accept = true;
    std::exception_ptr writerError;
    std::vector<std::pair<int, FrameTime>> appended;

    bool append(Picture& p, FrameTime t) override {
        if (!accept) return false;
        appended.emplace_back(p.id, t);
        return true;
    }
    std::exception_ptr error() const override { return writerError; }
};

}  // namespace

TEST(PendingFrame, HandsTheFrameOnAtItsTime) {
    RecordingFrames input;
    std::optional<kestrune::PendingFrame<Picture>> slot;
    kestrune::appendPendingFrame(slot, input, 30);
    EXPECT_TRUE(input.appended.empty()) << "an empty slot touches nothing";

    int waited = 0;
    slot = kestrune::PendingFrame<Picture>{Picture{7}, 45, [&waited] { ++waited; }};
    kestrune::appendPendingFrame(slot, input, 30);
    EXPECT_FALSE(slot);
    EXPECT_EQ(waited, 1);
    ASSERT_EQ(input.appended.size(), 1u);
    EXPECT_EQ(input.appended[0].first, 7);
    EXPECT_EQ(input.appended[0].second, (FrameTime{45, 30}));
    EXPECT_EQ(input.appended[0].second.seconds(), 1.5);
    EXPECT_EQ(kestrune::frameTime(0, 24), (FrameTime{0, 24}));
}

TEST(PendingFrame, FailuresKeepOrNameTheFrame) {
    RecordingFrames input;
    std::optional<kestrune::PendingFrame<Picture>> slot =
        kestrune::PendingFrame<Picture>{Picture{1}, 12, [] { throw std::runtime_error("drawing failed"); }};
    EXPECT_THROW(kestrune::appendPendingFrame(slot, input, 30), std::runtime_error);
    EXPECT_TRUE(slot) << "a failed drawing leaves the slot as it was";
    EXPECT_TRUE(input.appended.empty());

    slot->wait = nullptr;
    input.accept = false;
    try {
        kestrune::appendPendingFrame(slot, input, 30);
        FAIL();
    } catch (const kestrune::RenderError& e) {
        EXPECT_STREQ(e.what(), "append failed at frame 12");
    }
    input.writerError = std::make_exception_ptr(std::logic_error("encoder gone"));
    EXPECT_THROW(kestrune::appendPendingFrame(slot, input, 30), std::logic_error);

    for (std::int64_t fps : {std::int64_t{0}, std::int64_t{-30}, std::int64_t{1} << 31})
        EXPECT_THROW(kestrune::frameTime(1, fps), kestrune::RenderError) << fps;
}
