#include "KestruneCore/analysis/UtteranceSplitter.h"

#include <algorithm>
#include <cmath>

#include "KestruneCore/analysis/Levels.h"
#include "KestruneCore/analysis/PauseMapper.h"

namespace kestrune::UtteranceSplitter {

namespace {

struct Span {
    double a;
    double b;
};

// The time, in seconds, of the middle of the quietest 10 ms window that starts in [from, to); `to` when no
// window starts there.
double quietestPoint(const std::vector<float>& db, double from, double to) {
    const auto first = static_cast<std::size_t>(std::max(0.0, std::ceil(from / Levels::window)));
    const auto last = std::min(db.size(), static_cast<std::size_t>(std::max(0.0, std::floor(to / Levels::window))));
    if (first >= last) return to;
    std::size_t best = first;
    for (std::size_t k = first + 1; k < last; ++k)
        if (db[k] < db[best] || std::isnan(db[best])) best = k;
    return (static_cast<double>(best) + 0.5) * Levels::window;
}

}  // namespace

std::vector<Utterance> split(const MonoAudio& audio) {
    std::vector<Utterance> utterances;
    if (!(audio.sampleRate > 0) || audio.samples.empty()) return utterances;

    const Levels levels(audio);
    const PauseMap map = PauseMapper::map(levels);

    // Speech chunks grouped at long pauses, and before a group would grow past the longest utterance.
    std::vector<Span> groups;
    for (const SpeechChunk& chunk : map.chunks) {
        if (!groups.empty() && chunk.a - groups.back().b < splitPause && chunk.b - groups.back().a <= maxLength)
            groups.back().b = chunk.b;
        else
            groups.push_back({chunk.a, chunk.b});
    }

    // A single chunk longer than the longest utterance is cut where it is quietest.
    std::vector<Span> pieces;
    const std::vector<float> db = levels.db(1);
    for (Span group : groups) {
        while (group.b - group.a > maxLength) {
            double cut = quietestPoint(db, group.a + maxLength - 5.0, group.a + maxLength);
            if (!(cut > group.a)) cut = group.a + maxLength;
            pieces.push_back({group.a, cut});
            group.a = cut;
        }
        pieces.push_back(group);
    }

    const double duration = audio.duration();
    const std::size_t count = audio.samples.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        double from = std::max(0.0, pieces[i].a - margin);
        if (i > 0) from = std::max(from, (pieces[i - 1].b + pieces[i].a) / 2);
        double to = std::min(duration, pieces[i].b + margin);
        if (i + 1 < pieces.size()) to = std::min(to, (pieces[i].b + pieces[i + 1].a) / 2);
        const auto first = std::min(count, static_cast<std::size_t>(std::floor(from * audio.sampleRate)));
        const auto end = std::min(count, static_cast<std::size_t>(std::ceil(to * audio.sampleRate)));
        if (end <= first) continue;
        if (!utterances.empty() && first < utterances.back().end) utterances.back().end = first;
        utterances.push_back({first, end});
    }
    return utterances;
}

}  // namespace kestrune::UtteranceSplitter
