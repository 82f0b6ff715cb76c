#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "KestruneCore/media/MonoAudio.h"

namespace kestrune {

/// The bytes of a mono 16-bit PCM WAV file (44-byte header, little-endian) holding the samples of
/// `audio` from `from` seconds to `to` seconds (absent: to the end). The range starts at the whole
/// part of rate × from (at least 0) and ends at the whole part of rate × to (at most the sample
/// count); an empty or reversed range gives the header alone. A bound that is not a number stands for
/// that edge of the audio. A sample at or above 1 is written 32767, at or below −1 as −32767, otherwise
/// the whole part of x × 32767 (a sample that is not a number as 0). std::filesystem::filesystem_error
/// with errc::invalid_argument for a rate under 1 Hz or of 2^31 Hz or more, and with errc::file_too_large
/// for a range too long for the header's 32-bit sizes.
std::vector<std::uint8_t> wavBytes(const MonoAudio& audio, double from, std::optional<double> to);

/// Writes wavBytes(audio, from, to) to `file` in one write, replacing what is there. Throws
/// std::filesystem::filesystem_error: the file write's error, or those of wavBytes.
void writeWAV(const MonoAudio& audio, double from, std::optional<double> to, const std::filesystem::path& file);

}  // namespace kestrune
