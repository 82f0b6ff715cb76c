#include "KestruneCore/render/ChunkPlan.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "KestruneCore/media/RenderError.h"

namespace kestrune::ChunkedRender {

namespace {

/// Nearest whole number, halves away from zero; none when it does not fit a 64-bit integer.
std::optional<std::int64_t> nearest(double x) {
    const double r = std::round(x);
    if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

}  // namespace

std::vector<Chunk> plan(const EditDocument& doc) {
    const auto fps = static_cast<double>(doc.format.fps);
    const auto total = nearest(doc.duration() * fps);
    if (!total) throw RenderError("the edit's length in frames is not a finite number");
    if (*total <= 0) return {};

    std::set<std::int64_t> cuts = {0, *total};
    auto add = [&](double seconds) {
        // A cut that is not a finite number lies outside the edit like any other out-of-range cut.
        if (const auto c = nearest(seconds * fps); c && *c >= 0 && *c <= *total) cuts.insert(*c);
    };
    for (double s : doc.pieceStarts()) add(s);
    for (const EditDocument::BRoll& b : doc.broll) add(b.from), add(b.to);
    for (const EditDocument::Freeze& f : doc.freezes) add(f.from), add(f.to);

    std::vector<Chunk> out;
    for (auto it = cuts.begin(); it != cuts.end(); ++it) {
        const auto next = std::next(it);
        if (next == cuts.end()) break;
        for (std::int64_t s = *it; s < *next; s = std::min(s + maxChunkFrames, *next))
            out.push_back({s, std::min(s + maxChunkFrames, *next)});
    }
    return out;
}

std::vector<std::vector<std::size_t>> lanes(const std::vector<Chunk>& plan, const std::vector<std::size_t>& toRender,
                                            std::int64_t workers, std::int64_t cores) {
    std::int64_t W = std::max<std::int64_t>(workers, 1);
    std::int64_t F = 0;
    for (std::size_t i : toRender) F += plan.at(i).frames();

    // The number of chunks in the run of plan neighbours that each chunk to render belongs to.
    std::vector<std::size_t> run(toRender.size(), 1);
    for (std::size_t k = 0; k < toRender.size();) {
        std::size_t end = k + 1;
        while (end < toRender.size() && toRender[end] == toRender[end - 1] + 1) ++end;
        for (std::size_t j = k; j < end; ++j) run[j] = end - k;
        k = end;
    }
    // A short run that is all there is to render takes only the lanes the processor has cores for.
    const bool lone = !toRender.empty() && run[0] == toRender.size() && run[0] < minRunToSplit;
    if (lone) W = std::min(W, std::max<std::int64_t>(cores / coresPerLane, 1));

    std::vector<std::vector<std::size_t>> out(1);
    std::int64_t placed = 0;
    for (std::size_t k = 0; k < toRender.size(); ++k) {
        const std::size_t i = toRender[k];
        const auto L = static_cast<std::int64_t>(out.size());
        const std::int64_t threshold = W <= 1 ? F * L : F * L / W;
        const bool follows = k > 0 && i == toRender[k - 1] + 1;
        const bool splits = !follows || lone || run[k] >= minRunToSplit;
        if (placed >= threshold && !out.back().empty() && L < W && splits) out.emplace_back();
        out.back().push_back(i);
        placed += plan[i].frames();
    }
    return out;
}

}  // namespace kestrune::ChunkedRender
