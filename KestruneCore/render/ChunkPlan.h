#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune {

/// The chunked render: the edit is rendered as short chunks that are kept between renders and reused while
/// their content is unchanged.
namespace ChunkedRender {

/// The most frames a chunk holds.
inline constexpr std::int64_t maxChunkFrames = 90;

/// A half-open range of output frames: frame i lasts from i / fps to (i + 1) / fps.
struct Chunk {
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::int64_t frames() const { return end - start; }
    bool operator==(const Chunk&) const = default;
};

/// The chunks of a document, in timeline order: cut at 0, the total frame count, every piece start and the
/// edges of every b-roll and freeze (each rounded to the nearest frame, cuts outside the edit dropped), and
/// the stretches between cuts split into runs of 90 frames and a shorter last one. Text blocks and the look
/// records do not cut, so an edit early in the timeline moves the later chunks along with their pieces.
/// An empty edit has no chunk. Throws RenderError when the length in frames is not a finite whole number
/// that fits (a frame rate or duration that is not finite, or too large).
std::vector<Chunk> plan(const EditDocument& doc);

/// A run of fewer plan neighbours than this is rendered on one lane when other chunks are rendered beside
/// it: a lane that starts inside a run reads its clips from the key frames before its start, which costs
/// more than drawing so few chunks side by side saves, while the lane that renders the run goes on reading
/// where its last chunk ended. When the run is all there is to render (a caption changed), the other lanes
/// would have nothing to do: where the processor has the cores for them, their reading from a key frame
/// happens beside the first lane's own, and the run is split like a long one.
inline constexpr std::size_t minRunToSplit = 4;
/// The processor cores one lane's render keeps busy (its decoding, drawing and encoding threads): a short
/// run that is all there is to render is split over at most cores / coresPerLane lanes. Where one lane
/// already fills the processor, a second only adds its reading from a key frame.
inline constexpr std::int64_t coresPerLane = 4;
/// Splits the chunks to render (by position in the plan) into at most max(workers, 1) contiguous lanes of
/// roughly equal frame totals, in order: a new lane opens once the frames placed so far reach the share of
/// the lanes open so far, except inside a run of fewer than minRunToSplit plan neighbours among other
/// chunks to render. `cores`: the processor cores the render may use.
std::vector<std::vector<std::size_t>> lanes(const std::vector<Chunk>& plan, const std::vector<std::size_t>& toRender,
                                            std::int64_t workers, std::int64_t cores);

}  // namespace ChunkedRender

}  // namespace kestrune
