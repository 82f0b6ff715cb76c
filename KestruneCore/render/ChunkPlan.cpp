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

/// A reader asked for a time gives the picture up to this much later, and starts decoding at the key frame
/// before that.
constexpr double lookAhead = 1.0 / 60;

}  // namespace

std::optional<double> framesBefore(const KeyFrames& keys, const std::string& clip, double time,
                                   std::int64_t fps) {
    const auto it = keys.find(clip);
    if (it == keys.end() || it->second.empty() || !std::isfinite(time)) return std::nullopt;
    const std::vector<double>& times = it->second;
    const auto after = std::upper_bound(times.begin(), times.end(), time + lookAhead);
    if (after == times.begin()) return std::nullopt;
    return std::max(time - *std::prev(after), 0.0) * static_cast<double>(fps);
}

std::optional<double> leadIn(const TimelineLookups& lookups, const KeyFrames& keys, std::int64_t frame,
                             std::int64_t fps) {
    using Use = TimelineLookups::Read::Use;
    double out = 0;
    for (const TimelineLookups::Read& read :
         lookups.reads(static_cast<double>(frame) / static_cast<double>(fps))) {
        if (read.use != Use::main && read.use != Use::card && read.use != Use::speaker) continue;
        const std::optional<double> before = framesBefore(keys, read.source.clip, read.source.time, fps);
        if (!before) return std::nullopt;
        out += *before;
    }
    return out;
}

std::vector<Chunk> plan(const EditDocument& doc, const KeyFrames& keys) {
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

    // Whether a render starting at frame f begins with a key frame of the main picture's source.
    std::optional<TimelineLookups> lookups;
    if (!keys.empty()) lookups.emplace(doc);
    const auto startsAtKey = [&](std::int64_t f) {
        const std::optional<TimelineLookups::Source> src = lookups->mainSource(static_cast<double>(f) / fps);
        if (!src) return false;
        const std::optional<double> before = framesBefore(keys, src->clip, src->time, doc.format.fps);
        return before && *before < 0.5;
    };

    std::vector<Chunk> out;
    for (auto it = cuts.begin(); it != cuts.end(); ++it) {
        const auto next = std::next(it);
        if (next == cuts.end()) break;
        const std::int64_t a = *it, b = *next;
        std::int64_t s = a;
        for (std::int64_t grid = a + maxChunkFrames; grid < b; grid += maxChunkFrames) {
            std::int64_t cut = grid;
            if (lookups)
                for (std::int64_t d = 0; d <= keyFrameReach; ++d) {
                    if (grid - d > s && startsAtKey(grid - d)) {
                        cut = grid - d;
                        break;
                    }
                    if (d > 0 && grid + d < b && startsAtKey(grid + d)) {
                        cut = grid + d;
                        break;
                    }
                }
            out.push_back({s, cut});
            s = cut;
        }
        out.push_back({s, b});
    }
    return out;
}

std::vector<std::vector<std::size_t>> lanes(const std::vector<Chunk>& plan,
                                            const std::vector<std::size_t>& toRender, std::int64_t workers,
                                            std::int64_t cores,
                                            const std::vector<std::optional<double>>& leadIns) {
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
    // A lane that starts at a key frame decodes nothing before its chunk: beyond the lanes the cores have
    // room for, such lanes open there, and only there.
    const auto startsFree = [&](std::size_t k) {
        if (k == 0 || leadIns.empty()) return false;
        const std::optional<double>& lead = leadIns.at(toRender[k]);
        return lead && *lead < 1;
    };
    bool onlyFree = false;
    if (lone) {
        const std::int64_t byCores = std::max<std::int64_t>(cores / coresPerLane, 1);
        std::int64_t free = 0;
        for (std::size_t k = 1; k < toRender.size(); ++k) free += startsFree(k) ? 1 : 0;
        onlyFree = byCores < W && free > 0;
        W = std::min(W, onlyFree ? byCores + free : byCores);
    }

    // Where a lane may open: at a chunk that does not follow its plan neighbour, or inside a run split.
    std::vector<bool> opens(toRender.size(), false);
    for (std::size_t k = 0; k < toRender.size(); ++k) {
        const bool follows = k > 0 && toRender[k] == toRender[k - 1] + 1;
        opens[k] = onlyFree ? startsFree(k) : !follows || lone || run[k] >= minRunToSplit;
    }

    // The places where a lane may open from each position on.
    std::vector<std::int64_t> opensLater(toRender.size() + 1, 0);
    for (std::size_t k = toRender.size(); k-- > 0;) opensLater[k] = opensLater[k + 1] + (opens[k] ? 1 : 0);

    // The lanes' starts, as positions in toRender: a new lane opens once the frames placed reach its share
    // (lanes free to open at key frames also where no later place is left for them).
    std::vector<std::size_t> starts = {0};
    std::int64_t placed = 0;
    for (std::size_t k = 0; k < toRender.size(); ++k) {
        const auto L = static_cast<std::int64_t>(starts.size());
        const std::int64_t threshold = W <= 1 ? F * L : F * L / W;
        const bool due = placed >= threshold || (onlyFree && opensLater[k] <= W - L);
        if (due && k > starts.back() && L < W && opens[k]) starts.push_back(k);
        placed += plan[toRender[k]].frames();
    }

    if (!leadIns.empty() && starts.size() > 1) {
        // The cost of the lane of positions [from, to).
        const auto cost = [&](std::size_t from, std::size_t to) {
            double c = 0;
            for (std::size_t k = from; k < to; ++k) {
                const std::size_t i = toRender[k];
                c += static_cast<double>(plan[i].frames());
                if (k == from || i != toRender[k - 1] + 1) c += leadInWeight * leadIns.at(i).value_or(0.0);
            }
            return c;
        };
        const auto endOf = [&](std::size_t lane) {
            return lane + 1 < starts.size() ? starts[lane + 1] : toRender.size();
        };
        // Each move lowers the larger of two costs and raises none above it: the largest cost never grows,
        // and the moves end.
        for (bool moved = true; moved;) {
            moved = false;
            for (std::size_t lane = 1; lane < starts.size(); ++lane) {
                const std::size_t from = starts[lane - 1], to = endOf(lane);
                double best = std::max(cost(from, starts[lane]), cost(starts[lane], to));
                for (std::size_t k = from + 1; k < to; ++k) {
                    if (!opens[k] || k == starts[lane]) continue;
                    const double c = std::max(cost(from, k), cost(k, to));
                    if (c < best - 1e-9) best = c, starts[lane] = k, moved = true;
                }
            }
        }
    }

    std::vector<std::vector<std::size_t>> out(starts.size());
    for (std::size_t lane = 0; lane < starts.size(); ++lane)
        for (std::size_t k = starts[lane];
             k < (lane + 1 < starts.size() ? starts[lane + 1] : toRender.size()); ++k)
            out[lane].push_back(toRender[k]);
    return out;
}

}  // namespace kestrune::ChunkedRender
