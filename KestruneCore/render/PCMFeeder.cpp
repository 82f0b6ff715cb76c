/*
 * Hands mono samples to an input as stereo buffers, one stretch per call; the position kept
 * between calls lets each call resume where the last ended.
 */
#include "KestruneCore/render/PCMFeeder.h"

#include <algorithm>
#include <utility>

namespace kestrune {

PCMFeeder::PCMFeeder(std::vector<float> mono, Input& input, bool enabled)
    : mono_(std::move(mono)), input_(input), enabled_(enabled) {}

void PCMFeeder::feed(double until) {
    if (!enabled_) return;
    // Only a buffer's start is tested, so the last may reach past until: 0.1 s (4,800 samples)
    // sends 8,192 frames.
    while (pos_ < mono_.size() && static_cast<double>(pos_) / sampleRate < until && input_.readyForMoreMediaData()) {
        const std::size_t n = std::min(mono_.size() - pos_, maxFrames);
        buffer_.resize(2 * n);
        for (std::size_t i = 0; i < n; ++i) buffer_[2 * i] = buffer_[2 * i + 1] = mono_[pos_ + i];
        const Buffer buffer{format, static_cast<std::int64_t>(pos_), buffer_};
        if (!input_.append(buffer)) {
            error_ = "append returned false";
            return;
        }
        pos_ += n;
    }
    if (pos_ >= mono_.size() && !finished_) {
        finished_ = true;
        input_.markAsFinished();
    }
}

}  // namespace kestrune
