/*
 * Measures loudness by averaging squared samples per window once, then deriving decibel levels
 * from those averages at any coarser grouping without going back to the audio.
 */
#include "KestruneCore/analysis/Levels.h"

#include <cmath>

namespace kestrune {

Levels::Levels(const MonoAudio& audio) {
    // The window length is cut to whole samples: 44100 Hz gives 441, and 22050 Hz gives 220 rather
    // than 220.5.
    const double size = std::floor(audio.sampleRate * window);
    if (!(size >= 1)) return;
    const auto w = static_cast<std::size_t>(size);
    const std::size_t count = audio.samples.size() / w;
    meanSquare.reserve(count);
    const float* x = audio.samples.data();
    for (std::size_t k = 0; k < count; ++k) {
        double sum = 0;
        for (std::size_t i = k * w, end = i + w; i < end; ++i) {
            const double v = x[i];
            sum += v * v;
        }
        meanSquare.push_back(sum / static_cast<double>(w));
    }
}

std::vector<float> Levels::db(int every) const {
    std::vector<float> levels;
    if (every < 1) return levels;
    const auto k = static_cast<std::size_t>(every);
    const std::size_t groups = meanSquare.size() / k;
    levels.reserve(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        double sum = 0;
        // Power is averaged before the logarithm is taken; as the windows are equally long, this
        // is the mean square of the whole group. A mean of 0.25 has the root 0.5 and reads about
        // -6 dB.
        for (std::size_t i = g * k; i < (g + 1) * k; ++i) sum += meanSquare[i];
        levels.push_back(static_cast<float>(20 * std::log10(std::sqrt(sum / static_cast<double>(k)) + 1e-9)));
    }
    return levels;
}

Envelope Levels::envelope() const { return Envelope{window, db(1)}; }

}  // namespace kestrune
