#pragma once

#include <span>
#include <vector>

namespace kestrune {

/// Measuring and limiting of the renderer's audio: one second-order filter section, gated integrated
/// loudness after ITU-R BS.1770 and a look-ahead peak limiter. Samples are single-precision, full scale
/// ±1.0. Every operation is a pure function of its arguments.
namespace Loudness {

/// What `integrated` answers when there is nothing measurable.
inline constexpr double silence = -70.0;
/// A block whose smallest gain lies below this (−1 dB) counts as touched by the limiter.
inline constexpr float touchThreshold = 0.8912509f;
/// Length of the limiter's accounting blocks, seconds.
inline constexpr double touchBlockSeconds = 0.02;

/// Direct form I section with double-precision state starting at zero. `b` holds b0, b1, b2 and `a` holds
/// a1, a2 (a0 is 1); shorter arrays are refused with std::invalid_argument.
std::vector<float> biquad(std::span<const float> samples, std::span<const double> b, std::span<const double> a);

/// Gated integrated loudness in LUFS: K-weighting with the 48 kHz coefficient tables (used unchanged at any
/// rate; the rate only sets the block lengths), 0.4 s blocks every 0.1 s, every channel of weight 1, the
/// absolute gate at −70 LUFS and the relative gate 10 LU below the mean of the blocks that passed it.
/// The first channel's length fixes the blocks; a channel that ends earlier reads as silence past its end,
/// and a longer one is read up to the first channel's length only. −70 with no channels, an empty or too
/// short first channel, or no block above the absolute gate.
double integrated(std::span<const std::span<const float>> channels, double sampleRate);
double integrated(const std::vector<std::vector<float>>& channels, double sampleRate);

/// The limiter's result: the samples, and the fraction of whole accounting blocks in which the gain fell
/// below `touchThreshold`.
struct Limited {
    std::vector<float> samples;
    double touched = 0.0;
};

/// Look-ahead peak limiter: the gain at each sample is the smallest gain needed over the next
/// `lookaheadMs`, attacking at once and recovering exponentially with `releaseMs`. No output sample's
/// magnitude exceeds `ceiling`; a signal whose peaks stay at or below it comes back bit for bit.
Limited limit(std::span<const float> samples, float ceiling, double sampleRate, double lookaheadMs, double releaseMs);

}  // namespace Loudness

}  // namespace kestrune
