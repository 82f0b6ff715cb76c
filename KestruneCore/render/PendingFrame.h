#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "KestruneCore/media/RenderError.h"

namespace kestrune {

/// A presentation time as a whole number of 1/timescale seconds.
struct FrameTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;

    double seconds() const { return static_cast<double>(value) / static_cast<double>(timescale); }
    bool operator==(const FrameTime&) const = default;
};

/// The time of output frame `number` of a movie at `fps` frames per second: `number` in units of 1/fps s.
/// RenderError "frame rate out of range: " and the rate when it is not from 1 to 2^31 − 1 (the timescale is
/// a 32-bit number).
FrameTime frameTime(std::int64_t number, std::int64_t fps);

/// The one rendered frame the render loop holds back while the next is drawn: its picture buffer, its frame
/// number and a way to wait until its drawing has finished (throwing the drawing's failure).
template <class Buffer>
struct PendingFrame {
    Buffer buffer;
    std::int64_t number = 0;
    std::function<void()> wait;
};

/// The video input of a movie writer as the pending frame is handed to it.
template <class Buffer>
class FrameInput {
public:
    virtual ~FrameInput() = default;
    /// Takes the finished picture at its presentation time; false when it refuses it.
    virtual bool append(Buffer& buffer, FrameTime time) = 0;
    /// The writer's own failure after a refusal, when it has one.
    virtual std::exception_ptr error() const = 0;
};

/// Hands the slot's frame to the input once its drawing has finished, at frame number / fps, and empties
/// the slot. Does nothing for an empty slot. A failed drawing is thrown and the slot left as it was; a
/// refused frame throws the writer's error, or RenderError "append failed at frame " and the number.
template <class Buffer>
void appendPendingFrame(std::optional<PendingFrame<Buffer>>& slot, FrameInput<Buffer>& input, std::int64_t fps) {
    if (!slot) return;
    if (slot->wait) slot->wait();
    const FrameTime time = frameTime(slot->number, fps);
    if (input.append(slot->buffer, time)) {
        slot.reset();
        return;
    }
    if (const std::exception_ptr failure = input.error()) std::rethrow_exception(failure);
    throw RenderError("append failed at frame " + std::to_string(slot->number));
}

}  // namespace kestrune
