#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace kestrune::VoiceFile {

/// The audio file's format: AAC at 48,000 Hz in two channels at 192,000 bits per second.
inline constexpr int sampleRate = 48000;
inline constexpr int channels = 2;
inline constexpr int bitRate = 192000;

/// Writes mono samples at 48 kHz (full scale ±1.0) as an MPEG-4 audio file (".m4a") with one AAC track
/// whose two channels both carry the mono signal. Any file at `file` is replaced first, failures to remove
/// it ignored. No samples give a file without an audio track (MPEG-4 keeps no empty track). MediaError when the file cannot be
/// written or the AAC encoder does not start.
void write(std::span<const float> mono, const std::filesystem::path& file);

/// write(), the mix's integrated loudness `lufs` recorded in the file (its comment tag) for loudness().
void write(std::span<const float> mono, const std::filesystem::path& file, double lufs);

/// Fills `into` with up to `count` mono samples and returns how many it gave; 0 at the end.
using SampleSource = std::function<std::size_t(float* into, std::size_t count)>;

/// write(), the samples taken from `source` a frame at a time, so that a long take never sits in memory
/// whole.
void writeFrom(const SampleSource& source, const std::filesystem::path& file);

/// The loudness recorded by write(mono, file, lufs); none for a file that cannot be read as a complete
/// audio file of that kind (missing, damaged, truncated) or that records none. Never throws for the
/// file's sake.
std::optional<double> loudness(const std::filesystem::path& file);

}  // namespace kestrune::VoiceFile
