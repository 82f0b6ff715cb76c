/*
 * Hands chunks to the lanes that ask through next(), while decide() reports which chunks this pass
 * renders. One mutex guards the fates, the lane lists and the flags, and each change told from
 * outside wakes the waiting lanes so that they look again. Lanes must be laid out before next() is
 * called, as it ends at once for a lane it does not know. A laid-out chunk left without a fate
 * holds its lane until close(), stop() or drop().
 */
#include "KestruneCore/render/LaneWork.h"

#include <algorithm>
#include <utility>

namespace kestrune::ChunkedRender {

LaneWork::LaneWork(const std::vector<Chunk>& plan, const std::vector<std::optional<double>>& leadIns)
    : plan_(plan), leadIns_(leadIns), fate_(plan.size(), Fate::unknown) {}

void LaneWork::decide(std::size_t i, bool render) {
    {
        const std::lock_guard guard(lock_);
        fate_.at(i) = render ? Fate::render : Fate::skip;
    }
    changed_.notify_all();
}

bool LaneWork::mayRender(std::size_t i) const {
    const std::lock_guard guard(lock_);
    return fate(i) != Fate::skip;
}

void LaneWork::layOut(std::vector<std::vector<std::size_t>> lanes) {
    {
        const std::lock_guard guard(lock_);
        lanes_.clear();
        for (std::vector<std::size_t>& chunks : lanes) {
            // Asked through fate(), so after close() an undecided chunk counts as skipped and does
            // not open the lanes to stealing.
            for (std::size_t i : chunks) open_ = open_ || fate(i) == Fate::unknown;
            lanes_.push_back({std::move(chunks), 0});
        }
    }
    changed_.notify_all();
}

void LaneWork::close() {
    {
        const std::lock_guard guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

void LaneWork::stop() {
    {
        const std::lock_guard guard(lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

void LaneWork::drop(std::size_t lane) {
    {
        const std::lock_guard guard(lock_);
        // Cuts the list at the next position: chunks already handed out stay in it, and the rest
        // can be neither taken nor stolen.
        if (lane < lanes_.size()) lanes_[lane].chunks.resize(lanes_[lane].next);
    }
    changed_.notify_all();
}

std::optional<std::size_t> LaneWork::next(std::size_t lane) {
    std::unique_lock guard(lock_);
    for (;;) {
        if (stopped_ || lane >= lanes_.size()) return std::nullopt;
        Lane& own = lanes_[lane];
        bool waiting = false;
        while (own.next < own.chunks.size()) {
            const std::size_t i = own.chunks[own.next];
            const Fate f = fate(i);
            // The position stays put, so this chunk is looked at again after the wait; steal()
            // cannot move it meanwhile, as it leaves a victim its next chunk.
            if (f == Fate::unknown) {
                waiting = true;
                break;
            }
            ++own.next;
            if (f == Fate::render) return i;
        }
        if (!waiting) {
            if (steal(lane)) continue;
            // Fates still to come may leave another lane with more than it can do alone.
            if (!unknownLeft()) return std::nullopt;
        }
        // The lock is released while asleep; after any wake-up, a spurious one too, the loop
        // starts over from the stop flag.
        changed_.wait(guard);
    }
}

std::int64_t LaneWork::frames() const {
    const std::lock_guard guard(lock_);
    std::int64_t out = 0;
    for (const Lane& lane : lanes_)
        for (std::size_t i : lane.chunks)
            if (fate(i) != Fate::skip) out += plan_[i].frames();
    return out;
}

double LaneWork::cost(const std::vector<std::size_t>& chunks, std::size_t from, std::size_t to, bool leadIn) const {
    double out = 0;
    std::optional<std::size_t> last;  // the chunk counted last
    for (std::size_t k = from; k < to; ++k) {
        const std::size_t i = chunks[k];
        if (fate(i) == Fate::skip) continue;
        out += static_cast<double>(plan_[i].frames());
        // A lane that starts here, or jumps here past chunks it does not render, decodes from the key frame.
        const bool jumps = last ? *last + 1 != i : leadIn;
        // With chunks 4, 5 and 7 and `leadIn` set, 4 and 7 add their lead-in, while 5 follows
        // straight on from 4 and adds none.
        if (jumps && !leadIns_.empty()) out += leadInWeight * leadIns_[i].value_or(0.0);
        last = i;
    }
    return out;
}

bool LaneWork::steal(std::size_t thief) {
    if (!open_) return false;
    double bestGain = 1e-9;
    std::size_t victim = lanes_.size(), at = 0;
    for (std::size_t v = 0; v < lanes_.size(); ++v) {
        if (v == thief) continue;
        const Lane& lane = lanes_[v];
        const std::size_t n = lane.chunks.size();
        const double alone = cost(lane.chunks, lane.next, n, false);
        // The victim keeps at least its next chunk; the part taken starts at a chunk that may be rendered.
        for (std::size_t s = lane.next + 1; s < n; ++s) {
            if (fate(lane.chunks[s]) == Fate::skip) continue;
            // With four chunks of 30 frames left and a weighted lead-in of 10, alone is 120;
            // moving the last three, two or one gives 100, 70 or 90, so the last two move.
            const double both = std::max(cost(lane.chunks, lane.next, s, false), cost(lane.chunks, s, n, true));
            if (alone - both > bestGain) bestGain = alone - both, victim = v, at = s;
        }
    }
    if (victim == lanes_.size()) return false;
    Lane& from = lanes_[victim];
    Lane& to = lanes_[thief];
    to.chunks.assign(from.chunks.begin() + static_cast<std::ptrdiff_t>(at), from.chunks.end());
    to.next = 0;
    from.chunks.resize(at);
    return true;
}

bool LaneWork::unknownLeft() const {
    for (const Lane& lane : lanes_)
        for (std::size_t k = lane.next; k < lane.chunks.size(); ++k)
            if (fate(lane.chunks[k]) == Fate::unknown) return true;
    return false;
}

}  // namespace kestrune::ChunkedRender
