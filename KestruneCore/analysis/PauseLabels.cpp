#include "KestruneCore/analysis/PauseLabels.h"

#include <string>

namespace kestrune {

namespace {

// How far a chunk reaches beyond its bounds for the words that label it, in seconds.
constexpr double widening = 0.05;
// Midpoints this close to a widened bound count as on it (the bounds are sums of decimal times).
constexpr double slack = 1e-9;

}  // namespace

void labelChunks(PauseMap& map, const Transcript& transcript) {
    for (SpeechChunk& chunk : map.chunks) {
        const double from = chunk.a - widening - slack;
        const double to = chunk.b + widening + slack;
        std::string text;
        bool any = false;
        for (const Word& word : transcript.words) {
            const double mid = (word.a + word.b) / 2;
            if (mid < from || mid > to) continue;
            if (any) text += ' ';
            text += word.w;
            any = true;
        }
        chunk.text = any ? std::optional<std::string>(std::move(text)) : std::nullopt;
    }
}

}  // namespace kestrune
