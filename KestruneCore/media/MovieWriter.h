#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCore/media/YuvFrame.h"

namespace kestrune {

/// Writes an MP4 movie from pictures in memory and, optionally, 48 kHz stereo sound: H.264 High (or HEVC
/// for pictures larger than 1920 × 1088), constant average bit rate, no B-frames, BT.709 colour tags,
/// 4:2:0 limited range; AAC-LC 48 kHz stereo at 192 kbit/s.
///
/// Encoding and muxing run on the writer's own thread: appendFrame() converts nothing itself and returns
/// as soon as the picture is queued (at most two wait), so the caller draws the next picture while the
/// last one is encoded. Errors of that thread reach the caller at its next call. One writer is used from
/// one thread (frameBuffer() and yuvFrameBuffer() may also be called from others); it is not copyable.
class MovieWriter {
public:
    enum class Codec { h264, hevc };
    enum class PixelOrder { bgra, rgba };
    enum class Container { mp4, mov };

    struct Settings {
        int width = 0;   // even, 16 to 8192
        int height = 0;  // even, 16 to 8192
        int fps = 30;    // 1 to 240
        std::int64_t videoBitRate = 16'000'000;
        bool audio = true;
        int audioBitRate = 192'000;
        /// The x264/x265 speed preset (ultrafast ... veryslow).
        std::string preset = "veryfast";
        /// Nice levels the encoder's threads run below the caller (see lowerThreadPriority): a render lowers
        /// them so that they do not hold up the drawing of frames.
        int lowerPriorityBy = 0;
        /// MPEG-4 or QuickTime file.
        Container container = Container::mp4;
        /// The pictures kept exactly as given (H.264 at quantiser 0, HEVC lossless), whatever the bit rate:
        /// for checking what was drawn, never for sharing (the files are many times larger).
        bool lossless = false;
    };

    /// HEVC when width × height > 2,088,960 (1920 × 1088), else H.264.
    static Codec codecFor(int width, int height);
    /// Names the encoders and everything they are given that decides the bytes of a movie written with
    /// `settings` besides its pictures, their size and the video bit rate: the codec library's version, both
    /// video encoders' options (the size picks one) and, with sound, the audio encoder's. Movies whose
    /// writers' tags differ should not be joined into one.
    static std::string encoderTag(const Settings& settings);

    /// Replaces any file at `file` and starts the movie. MediaError for settings outside their ranges;
    /// RenderError "writer failed to start" (with FFmpeg's reason) when the file or an encoder cannot be
    /// opened.
    MovieWriter(const std::filesystem::path& file, const Settings& settings);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    const Settings& settings() const;
    Codec codec() const;

    /// Queues picture `index`, shown at index ÷ fps: width × height pixels of 8-bit colour with alpha
    /// ignored, rows `stride` bytes apart. Indexes must grow. RenderError "append failed at frame <index>"
    /// for a bad picture or index, or the encoder's error once it has failed.
    void appendFrame(const std::uint8_t* pixels, std::int64_t stride, PixelOrder order, std::int64_t index);
    /// The same for a picture of exactly width × height × 4 bytes, rows packed, taken over without a copy;
    /// `frameBuffer()` hands out such buffers, reusing the memory of pictures already encoded.
    void appendFrame(std::vector<std::uint8_t>&& pixels, PixelOrder order, std::int64_t index);
    std::vector<std::uint8_t> frameBuffer();
    /// Queues picture `index` given as 4:2:0 limited-range BT.709 of width × height, passed to the encoder
    /// as it is (no conversion, no copy). The writer holds the picture until it is encoded; a picture
    /// nobody else holds by then goes back to `yuvFrameBuffer()`. Errors as the other appendFrame.
    void appendFrame(std::shared_ptr<const YuvFrame> picture, std::int64_t index);
    /// A picture of width × height to fill and hand to appendFrame, reusing the memory of one encoded.
    std::shared_ptr<YuvFrame> yuvFrameBuffer();

    /// Queues `frames` stereo sample pairs (interleaved left, right as 32-bit floats) that start at sample
    /// `position` of the movie (48,000 per second). Positions must follow on: position equals the number
    /// of sample pairs appended before. RenderError when the movie has no sound or the position is wrong.
    void appendAudio(const float* interleaved, std::int64_t frames, std::int64_t position);

    /// Pairs appended so far.
    std::int64_t audioPosition() const;

    /// Flushes the encoders and completes the file. RenderError with the encoder's or the muxer's reason
    /// when the movie cannot be completed. A writer that is destroyed unfinished leaves the partial file.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
