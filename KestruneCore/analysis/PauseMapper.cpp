#include "KestruneCore/analysis/PauseMapper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune::PauseMapper {

namespace {

double roundCentis(double seconds) { return std::round(seconds * 100) / 100; }

// The highest level of x[from … to), levels that are not numbers left out.
float highest(const std::vector<float>& x, std::size_t from, std::size_t to) {
    float top = -std::numeric_limits<float>::infinity();
    for (std::size_t i = from; i < to; ++i)
        if (x[i] > top) top = x[i];
    return top;
}

}  // namespace

std::vector<Dip> dips(const std::vector<float>& x, double start) {
    std::vector<Dip> found;
    const std::size_t n = x.size();
    if (n < 8) return found;
    for (std::size_t i = 3; i + 4 <= n; ++i) {
        const float level = x[i];
        bool lowest = true;
        for (std::size_t j = i - 3; j <= i + 3 && lowest; ++j) lowest = level <= x[j];
        if (!lowest) continue;
        const float before = highest(x, i >= 15 ? i - 15 : 0, i);
        const float after = highest(x, i, std::min(i + 15, n));
        if (before - level > 8 && after - level > 8)
            found.push_back(Dip{roundCentis(start + static_cast<double>(i) * 0.01), std::round(level)});
    }
    return found;
}

PauseMap map(const Levels& levels) {
    PauseMap result;
    result.minPause = 0.18;
    const std::vector<float> grid = levels.db(2);
    const std::size_t n = grid.size();
    if (n == 0) {
        result.floorDb = -120;
        result.thresholdDb = -50;
        return result;
    }

    // Levels that are not numbers sort last, so that the order stays a strict one.
    std::vector<float> sorted = grid;
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) {
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    result.floorDb = sorted[n / 10];
    result.thresholdDb = std::max(result.floorDb + 9.0f, -50.0f);
    const float threshold = result.thresholdDb;
    auto voiced = [&](std::size_t i) { return grid[i] >= threshold; };  // false for a level that is not a number

    std::size_t i = 0;
    while (i < n) {
        if (!voiced(i)) {
            ++i;
            continue;
        }
        const std::size_t s = i;
        std::size_t e = n;
        std::size_t walk = s;
        for (;;) {
            while (walk < n && voiced(walk)) ++walk;
            if (walk == n) break;  // voiced to the last frame
            const std::size_t u = walk;
            std::size_t v = u + 1;
            while (v < n && !voiced(v)) ++v;
            if (v == n || v - u >= static_cast<std::size_t>(bridgeFrames)) {
                e = u;
                break;
            }
            walk = v;
        }
        if (static_cast<double>(e - s) * hop >= minChunk)
            result.chunks.push_back(SpeechChunk{roundCentis(static_cast<double>(s) * hop),
                                                roundCentis(static_cast<double>(e) * hop), std::nullopt});
        i = e;
    }

    // Candidates and chunks are both in time order: one pass keeps each candidate inside a chunk once.
    std::size_t chunk = 0;
    for (const Dip& dip : dips(levels.db(1), 0)) {
        while (chunk < result.chunks.size() && result.chunks[chunk].b <= dip.t) ++chunk;
        if (chunk == result.chunks.size()) break;
        if (result.chunks[chunk].a < dip.t && dip.t < result.chunks[chunk].b) result.dips.push_back(dip);
    }
    return result;
}

}  // namespace kestrune::PauseMapper
