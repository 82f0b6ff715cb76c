/*
 * Uses the frame rate itself as the timescale, so no rounding occurs: frame 50 at 25 fps is 50/25.
 */
#include "KestruneCore/render/PendingFrame.h"

#include <limits>

namespace kestrune {

FrameTime frameTime(std::int64_t number, std::int64_t fps) {
    if (fps < 1 || fps > std::numeric_limits<std::int32_t>::max())
        throw RenderError("frame rate out of range: " + std::to_string(fps));
    return FrameTime{number, static_cast<std::int32_t>(fps)};
}

}  // namespace kestrune
