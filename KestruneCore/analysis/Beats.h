#pragma once

#include <optional>
#include <span>
#include <vector>

#include "KestruneCore/analysis/BeatGrid.h"
#include "KestruneCore/media/MonoAudio.h"

namespace kestrune::Beats {

/// Samples per second the detector works at; other rates are resampled linearly first.
inline constexpr double analysisRate = 22050;
/// Samples of one FFT frame and between the starts of two frames.
inline constexpr int fftLength = 2048;
inline constexpr int hop = 256;
/// Onset frames per second.
inline constexpr double fps = analysisRate / hop;
/// A stretch must hold more samples than this (4 s at the analysis rate) to be analysed.
inline constexpr long shortestStretch = 88200;
/// A stretch whose loudest sample stays below this level (dBFS) is silence and has no beat.
inline constexpr double silenceFloorDb = -70;

/// The spectral flux of a stretch at the analysis rate: one value per frame of 2048 samples every 256
/// samples, the stretch padded with 1024 zeros on both sides (⌊length / 256⌋ + 1 frames). A frame's
/// flux sums the rises of log(1 + 100·m / 2048) over bins 9 … 750 since the frame before (m twice the
/// DFT magnitude under the normalised Hann window); the low band sums bins 9 … 20 alone.
struct OnsetStrength {
    std::vector<double> flux;
    std::vector<double> lowFlux;
};

/// The onset strength of `stretch`; absent when no FFT plan can be made.
std::optional<OnsetStrength> onsetStrength(std::span<const float> stretch);

/// The tempo, beat grid and bar grid of mono `samples` at `sampleRate` Hz between `from` and `to`
/// seconds (absent: the end), bars of `beatsPerBar` beats. Times in the result are seconds from the
/// first sample. `from` below 0 and `to` beyond the end are clamped to the samples.
/// No result for a stretch of 4 s or less (including `to` at or before `from`), for silence (no sample
/// of the stretch reaching silenceFloorDb, or no onset at all) and when no tempo is found.
/// std::invalid_argument when `beatsPerBar` is below 1, when the rate is not a positive finite number
/// or when `from` or `to` is not a number. Pure; calls may run in parallel.
std::optional<BeatGrid> detect(std::span<const float> samples, double sampleRate, double from,
                               std::optional<double> to, int beatsPerBar);

/// detect() over decoded audio.
inline std::optional<BeatGrid> detect(const MonoAudio& audio, double from, std::optional<double> to,
                                      int beatsPerBar) {
    return detect(audio.samples, audio.sampleRate, from, to, beatsPerBar);
}

}  // namespace kestrune::Beats
