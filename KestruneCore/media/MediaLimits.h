#pragma once

#include <cstdint>

namespace kestrune {

/// What the media library accepts of a file from outside. Files beyond these bounds fail with a
/// MediaError instead of making the analysis or the renderer allocate without limit.
struct MediaLimits {
    /// Longest media accepted, in seconds (6 hours). The probe refuses a longer file and the decoder stops
    /// with an error once its output passes this length.
    static constexpr double maxDurationSeconds = 6 * 3600.0;
    /// Largest picture side accepted, in pixels.
    static constexpr std::int64_t maxPictureSide = 16384;
    /// Largest picture accepted from a photo file, in pixels (128 megapixels). Some picture formats
    /// (HEIC, GIF, interlaced PNG) decode whole before they can be scaled down.
    static constexpr std::int64_t maxPicturePixels = std::int64_t{1} << 27;
    /// Lowest and highest output sample rate the audio decoder serves, in Hz.
    static constexpr double minSampleRate = 100;
    static constexpr double maxSampleRate = 384000;
};

}  // namespace kestrune
