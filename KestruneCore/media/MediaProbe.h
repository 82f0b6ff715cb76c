#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "KestruneCore/document/ProjectAnalysis.h"

namespace kestrune::MediaProbe {

/// The basic facts of a media file.
struct Result {
    MediaInfo media;
    double duration = 0;  // seconds, not rounded

    bool operator==(const Result&) const = default;
};

/// Reads a file's facts without decoding it. The first video track (cover pictures of audio files do
/// not count) gives the size as displayed (turned by its display matrix, with its pixel aspect ratio),
/// its frame rate rounded to 0.01, whether it is HDR (PQ or HLG transfer, or Dolby Vision), its
/// clockwise rotation 0..359 and its codec's four-character code ("avc1", "hvc1"); without a video track
/// those fields are 0, false and "none". `audioChannels` is the channel count of the last AAC audio
/// track, 0 without one. MediaError when the file cannot be read as media, when its video has no
/// picture size or one beyond MediaLimits::maxPictureSide, or when it is longer than
/// MediaLimits::maxDurationSeconds.
Result probe(const std::filesystem::path& file);

/// A four-character code given as a 32-bit number, most significant byte first: the four characters
/// when all are printable ASCII, else the number in decimal.
std::string fourCharacterCode(std::uint32_t code);

/// The clockwise rotation in whole degrees 0..359 of a 3x3 display matrix as containers store it
/// (16.16 fixed point a, b, u, c, d, v, x, y, w): atan2(b, a) rounded half away from zero. 0 for a
/// matrix without a rotation part.
std::int64_t clockwiseRotation(const std::int32_t matrix[9]);

}  // namespace kestrune::MediaProbe
