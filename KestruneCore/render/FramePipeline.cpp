#include "KestruneCore/render/FramePipeline.h"

#include <algorithm>
#include <chrono>

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int FramePipeline::framesFor(int processors) {
    // Two frames keep two processors busy across a frame's end (the bands of one wait for their slowest
    // while the other's are drawn); beyond, one more for every few processors, up to four.
    if (processors <= 1) return 1;
    return std::clamp(1 + processors / 2, 2, 4);
}

FramePipeline::FramePipeline(MovieWriter& writer, int inFlight) : writer_(writer) {
    if (inFlight > 1)
        for (int i = 0; i < inFlight; ++i) workers_.push_back(std::make_unique<WorkerThread>());
}

FramePipeline::~FramePipeline() { abandon(); }

double FramePipeline::hand(std::int64_t index, Drawn drawn) {
    const Clock::time_point started = Clock::now();
    if (drawn.yuv)
        writer_.appendFrame(std::move(drawn.yuv), index);
    else
        writer_.appendFrame(std::move(drawn.rgba), MovieWriter::PixelOrder::rgba, index);
    return since(started);
}

double FramePipeline::handOldest() {
    Running oldest = std::move(running_.front());
    running_.pop_front();
    try {
        return hand(oldest.index, oldest.drawn.get());
    } catch (...) {
        abandon();
        throw;
    }
}

double FramePipeline::handReady() {
    double writing = 0;
    while (!running_.empty() && running_.front().drawn.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        writing += handOldest();
    return writing;
}

double FramePipeline::drain() {
    double writing = 0;
    while (!running_.empty()) writing += handOldest();
    return writing;
}

void FramePipeline::abandon() noexcept {
    for (Running& r : running_)
        if (r.drawn.valid()) r.drawn.wait();
    running_.clear();
}

}  // namespace kestrune
