#pragma once

#include <vector>

#include "KestruneCore/analysis/Levels.h"
#include "KestruneCore/document/ProjectAnalysis.h"

namespace kestrune::PauseMapper {

/// Seconds of one frame of the speech grid: two 10 ms level windows.
inline constexpr double hop = 0.02;
/// A silent gap of fewer frames than this inside a voiced run is bridged; this many end the run.
inline constexpr int bridgeFrames = 9;
/// Seconds a voiced run must last to be a speech chunk.
inline constexpr double minChunk = 0.15;

/// Where the audio of `levels` speaks and pauses: the noise floor (the level at index n/10 of the 20 ms
/// levels in ascending order), the voicing threshold (floor + 9 dB, at least −50 dB), the voiced runs
/// with gaps under 9 frames bridged that last at least 0.15 s as chunks (times on 0.01 s), and the dips
/// of the 10 ms levels strictly inside a chunk. Without any 20 ms level: floor −120, threshold −50, no
/// chunks, no dips. `minPause` is always 0.18.
PauseMap map(const Levels& levels);

/// The dip candidates of 10 ms levels whose first level is at `start` seconds: level i (3 ≤ i ≤ n−4) that
/// is the lowest of levels i−3 … i+3 while the highest of the up to 15 levels before it and the highest
/// of the up to 15 levels from it on both exceed it by more than 8 dB. Times rounded to 0.01 s, levels to
/// whole decibels, in time order; none for fewer than 8 levels.
std::vector<Dip> dips(const std::vector<float>& levels, double start);

}  // namespace kestrune::PauseMapper
