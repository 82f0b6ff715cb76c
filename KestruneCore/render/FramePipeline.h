#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "KestruneCore/media/MovieWriter.h"
#include "KestruneCore/media/WorkerThread.h"
#include "KestruneCore/media/YuvFrame.h"

namespace kestrune {

/// Frames a render draws on the processor, several at once: each is drawn on one of a few threads kept
/// for the render (its drawing still splits it into bands over every processor, see RowBands), while the
/// caller prepares the frames after it; drawn frames go to the writer in the order they were started.
/// Used from one thread, the one that uses the writer.
///
/// A drawing that fails ends the pipeline: the frames still being drawn are waited for and dropped, and
/// the failure is thrown by the call that met it (start() or drain()), as is a failure of the writer.
/// The destructor waits for every drawing still running, so what the drawings refer to must outlive it.
class FramePipeline {
public:
    /// A drawn frame: RGBA pixels of the writer's size (rows packed) or, without them, a 4:2:0 picture.
    struct Drawn {
        std::vector<std::uint8_t> rgba;
        std::shared_ptr<const YuvFrame> yuv;
    };

    /// Frames in flight at most for a render on `processors` processors: one for one, a few beyond; each
    /// holds a picture of the output's size and the decoded pictures it is drawn from.
    static int framesFor(int processors);

    /// Frames handed to `writer`, at most `inFlight` being drawn at once; 1 or less draws each frame on the
    /// calling thread as it is started.
    FramePipeline(MovieWriter& writer, int inFlight);
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    int inFlight() const { return static_cast<int>(workers_.size()) > 0 ? static_cast<int>(workers_.size()) : 1; }
    /// Whether no frame is being drawn or waits for the writer.
    bool empty() const { return running_.empty(); }

    /// Starts drawing frame `index` (indexes grow) with `draw`, a callable giving its Drawn; first waits
    /// for the oldest frame when as many are in flight as allowed. Frames drawn by then are handed to the
    /// writer. Gives the seconds the writer took to take them.
    template <class F>
    double start(std::int64_t index, F&& draw) {
        double writing = 0;
        if (workers_.empty()) return hand(index, draw());
        if (running_.size() >= workers_.size()) writing += handOldest();
        WorkerThread& worker = *workers_[static_cast<std::size_t>(started_++ % static_cast<std::int64_t>(workers_.size()))];
        running_.push_back({index, worker.run(std::forward<F>(draw))});
        return writing + handReady();
    }

    /// Waits for every frame in flight and hands them to the writer. Gives the seconds the writer took.
    double drain();

private:
    struct Running {
        std::int64_t index = 0;
        std::future<Drawn> drawn;
    };

    double hand(std::int64_t index, Drawn drawn);
    /// The oldest frame, waited for and handed over; on a failure the others are waited for and dropped.
    double handOldest();
    /// The oldest frames that are drawn already, handed over.
    double handReady();
    /// Waits for every frame in flight, dropping what they give.
    void abandon() noexcept;

    MovieWriter& writer_;
    std::vector<std::unique_ptr<WorkerThread>> workers_;
    std::deque<Running> running_;
    std::int64_t started_ = 0;
};

}  // namespace kestrune
