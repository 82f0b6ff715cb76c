#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "KestruneCore/render/ChunkPlan.h"

namespace kestrune {

namespace ChunkedRender {

/// The chunks one pass of a chunked render hands out to its lanes while the content keys of some may still be
/// worked out. Each chunk's fate is told once its key is known: rendered in this pass, or not (its file is
/// reused, or another chunk of the same key is rendered). Each lane takes the chunks laid out for it in
/// order, waiting for the fate of the next one; when the lanes were laid out before every fate was known, a
/// lane whose chunks are done takes the later part of the chunks another lane has not begun, where that makes
/// the larger of the two lanes' costs (their frames, and leadInWeight times the lead-in of the part taken)
/// lower. Thread-safe.
class LaneWork {
public:
    /// `plan` and `leadIns` (by plan index, see ChunkedRender::lanes) outlive the work. Every fate is unknown.
    LaneWork(const std::vector<Chunk>& plan, const std::vector<std::optional<double>>& leadIns);
    LaneWork(const LaneWork&) = delete;
    LaneWork& operator=(const LaneWork&) = delete;

    /// The fate of plan chunk `i`: whether it is rendered in this pass. Once per chunk, before or after the lanes
    /// are laid out.
    void decide(std::size_t i, bool render);
    /// Whether plan chunk `i` is rendered or may still be.
    bool mayRender(std::size_t i) const;
    /// The chunks of each lane (plan indices, as ChunkedRender::lanes gives them). Once, before `next`.
    void layOut(std::vector<std::vector<std::size_t>> lanes);
    /// No more fates come: the chunks whose fate is unknown are not rendered.
    void close();
    /// The lanes take no more chunks.
    void stop();
    /// The chunks left to lane `lane` are not rendered (the lane failed).
    void drop(std::size_t lane);
    /// The chunk lane `lane` renders next, once its fate is known; none when the lane is done.
    std::optional<std::size_t> next(std::size_t lane);
    /// The frames of the laid-out chunks that are rendered or may be.
    std::int64_t frames() const;

private:
    enum class Fate { unknown, render, skip };
    struct Lane {
        std::vector<std::size_t> chunks;
        std::size_t next = 0;  // position of the next chunk to take
    };
    Fate fate(std::size_t i) const { return closed_ && fate_[i] == Fate::unknown ? Fate::skip : fate_[i]; }
    /// The cost of positions [from, to) of `chunks` that are rendered or may be; `leadIn`: with the lead-in of
    /// the first of them.
    double cost(const std::vector<std::size_t>& chunks, std::size_t from, std::size_t to, bool leadIn) const;
    /// Moves the later part of another lane's chunks to lane `thief`, which is done with its own; whether it did.
    bool steal(std::size_t thief);
    bool unknownLeft() const;

    const std::vector<Chunk>& plan_;
    const std::vector<std::optional<double>>& leadIns_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Fate> fate_;
    std::vector<Lane> lanes_;
    bool open_ = false;  // laid out while some fates were unknown
    bool closed_ = false;
    bool stopped_ = false;
};

}  // namespace ChunkedRender

}  // namespace kestrune
