#pragma once

#include <filesystem>
#include <vector>

namespace kestrune {

/// Where a video file's key frames lie, as its container's index tells them: reading from a time, the
/// decoder starts at the last key frame at or before it.
namespace KeyFrameIndex {

/// The times of the key frames of the file's picture track, in seconds on the readers' clock (the file's
/// start is 0), ascending. Nothing is decoded. Empty when the file cannot be read, has no picture track or
/// its container keeps no index (nothing is then known of where reading starts).
std::vector<double> times(const std::filesystem::path& file);

}  // namespace KeyFrameIndex

}  // namespace kestrune
