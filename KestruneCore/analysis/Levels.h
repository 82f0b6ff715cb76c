#pragma once

#include <vector>

#include "KestruneCore/document/ProjectAnalysis.h"
#include "KestruneCore/media/MonoAudio.h"

namespace kestrune {

/// The loudness of mono audio: the mean square of its samples over consecutive 10 ms windows from the
/// first sample. Only whole windows count; a last partial window is left out.
struct Levels {
    /// Seconds of one window.
    static constexpr double window = 0.01;

    /// Element k: the mean of the squared samples of window k.
    std::vector<double> meanSquare;

    Levels() = default;
    explicit Levels(std::vector<double> meanSquare) : meanSquare(std::move(meanSquare)) {}
    /// The levels of `audio`, with windows of the whole part of (rate × 0.01) samples. A rate under
    /// 100 Hz (a window of no sample) or fewer samples than one window give no levels.
    explicit Levels(const MonoAudio& audio);

    /// One decibel level per whole group of `every` consecutive windows: 20·log10(√(mean of the
    /// group's mean squares) + 1e-9), so digital silence reads −180 dB. A last incomplete group is left
    /// out; a group size under 1 gives no levels.
    std::vector<float> db(int every) const;

    /// The envelope: hop 0.01 s and one level per window.
    Envelope envelope() const;
};

}  // namespace kestrune
