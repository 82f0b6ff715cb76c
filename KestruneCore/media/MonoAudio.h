#pragma once

#include <vector>

namespace kestrune {

/// One channel of single-precision samples, nominal full scale ±1.0, at `sampleRate` Hz.
struct MonoAudio {
    double sampleRate = 0;
    std::vector<float> samples;

    /// Seconds of sound: the number of samples over the rate; 0 for a rate that is not positive.
    double duration() const {
        return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0;
    }

    bool operator==(const MonoAudio&) const = default;
};

}  // namespace kestrune
