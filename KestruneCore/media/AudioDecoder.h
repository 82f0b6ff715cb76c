#pragma once

#include <cstdint>
#include <filesystem>

#include "KestruneCore/media/MonoAudio.h"

namespace kestrune::AudioDecoder {

/// The sound of a media file as one channel at `sampleRate` Hz: the first AAC audio track, else the
/// first audio track, decoded, mixed down to mono (the two channels of a stereo track each at half
/// weight) and resampled. A file without an audio track gives no samples at that rate, not an error.
/// MediaError when the rate is not a whole number from MediaLimits::minSampleRate to maxSampleRate,
/// when the file cannot be read or its audio not decoded, or when the sound is longer than
/// MediaLimits::maxDurationSeconds. No partial result is returned.
MonoAudio decode(const std::filesystem::path& file, double sampleRate);

/// The samples from position `first` (at least 0) up to, not including, `last` of what decode() gives for
/// the file, without holding the others: the decoding ends once `last` is reached, so a short part of a long
/// recording takes the memory of that part only. Fewer samples (or none) when the sound ends before `last`.
/// Throws as decode() does; a file that ends early is only noticed when the span reaches its end.
MonoAudio decodeSpan(const std::filesystem::path& file, double sampleRate, std::int64_t first, std::int64_t last);

}  // namespace kestrune::AudioDecoder
