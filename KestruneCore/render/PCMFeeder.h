#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

/// The stream description every buffer carries: 48 kHz interleaved stereo 32-bit float frames.
struct PCMFeedFormat {
    double sampleRate = 48000.0;
    std::uint32_t formatID = 0x6c70636d;  // 'lpcm': linear PCM
    std::uint32_t formatFlags = 9;        // floating point, packed
    std::uint32_t bytesPerPacket = 8;
    std::uint32_t framesPerPacket = 1;
    std::uint32_t bytesPerFrame = 8;
    std::uint32_t channelsPerFrame = 2;
    std::uint32_t bitsPerChannel = 32;
    std::uint32_t reserved = 0;

    bool operator==(const PCMFeedFormat&) const = default;
};

/// The audio side of one movie or voice file being written: it hands the finished mono mix to the writer's
/// audio input as interleaved stereo float buffers of at most 4,096 frames, each sample on both channels,
/// as far as the writer has come and as fast as the input takes them, and marks the input finished after
/// the last sample. Used by one task at a time.
class PCMFeeder {
public:
    using Format = PCMFeedFormat;

    /// One buffer handed to the input: its first frame's time as `start` in units of 1/48,000 s and its frames,
    /// left and right interleaved. Valid only during the call of Input::append.
    struct Buffer {
        const Format& format;
        std::int64_t start = 0;
        std::span<const float> interleaved;

        std::size_t frames() const { return interleaved.size() / 2; }
    };

    /// The audio input of a writer (an encoder fed in the writer's own time).
    class Input {
    public:
        virtual ~Input() = default;
        /// Whether the input takes another buffer now.
        virtual bool readyForMoreMediaData() = 0;
        /// Takes a buffer (copying what it keeps); false when it refuses it.
        virtual bool append(const Buffer& buffer) = 0;
        /// No buffer follows.
        virtual void markAsFinished() = 0;
    };

    static constexpr double sampleRate = 48000.0;
    static constexpr std::size_t maxFrames = 4096;
    static constexpr Format format{};

    /// A feeder of `mono` (48 kHz) into `input`, which must outlive it. A feeder that is not enabled does nothing.
    PCMFeeder(std::vector<float> mono, Input& input, bool enabled);

    /// Appends buffers from the current position while the feeder is enabled, the position lies before
    /// `until` seconds, samples remain and the input is ready; the position advances by each buffer the input
    /// accepts. A refused buffer leaves "append returned false" in error() and ends the call. Once every sample
    /// has been appended the input is marked finished, once.
    void feed(double until);

    const std::vector<float>& mono() const { return mono_; }
    /// Index in mono() of the next sample to append.
    std::size_t pos() const { return pos_; }
    const std::optional<std::string>& error() const { return error_; }
    bool finished() const { return finished_; }
    bool enabled() const { return enabled_; }

private:
    std::vector<float> mono_;
    Input& input_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;
    bool finished_ = false;
    bool enabled_;
    std::vector<float> buffer_;
};

}  // namespace kestrune
