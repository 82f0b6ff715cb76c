#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/render/TimelineLookups.h"

namespace kestrune {

/// The chunked render: the edit is rendered as short chunks that are kept between renders and reused while
/// their content is unchanged.
namespace ChunkedRender {

/// The frames a chunk holds, unless it is the short last one of a stretch or ends at a key frame.
inline constexpr std::int64_t maxChunkFrames = 90;
/// How far a cut between runs of maxChunkFrames moves to meet a frame whose main picture is a key frame of
/// its source: a chunk holds at most maxChunkFrames + keyFrameReach frames.
inline constexpr std::int64_t keyFrameReach = 45;

/// Where the key frames of each clip's video lie, in seconds of the clip, ascending (KeyFrameIndex::times),
/// by clip id; nothing is known of a clip that is not listed or lists none.
using KeyFrames = std::map<std::string, std::vector<double>>;

/// The frames a reader opened at `time` of `clip` decodes before its picture: from the last key frame at or
/// before the picture it gives there (its time up to 1/60 s later), counted at `fps`. None when nothing is
/// known of the clip's key frames or the time lies before the first.
std::optional<double> framesBefore(const KeyFrames& keys, const std::string& clip, double time,
                                   std::int64_t fps);

/// The frames decoded before output frame `frame` can be drawn when a render starts there: the sum of
/// framesBefore over every clip picture the frame reads (main picture, cards, the speaker). None when that
/// is not known for one of them.
std::optional<double> leadIn(const TimelineLookups& lookups, const KeyFrames& keys, std::int64_t frame,
                             std::int64_t fps);

/// A half-open range of output frames: frame i lasts from i / fps to (i + 1) / fps.
struct Chunk {
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::int64_t frames() const { return end - start; }
    bool operator==(const Chunk&) const = default;
};

/// The chunks of a document, in timeline order: cut at 0, the total frame count, every piece start and the
/// edges of every b-roll and freeze (each rounded to the nearest frame, cuts outside the edit dropped), and
/// the stretches between cuts split into runs of 90 frames and a shorter last one. A cut between two runs
/// moves, by up to keyFrameReach frames (the nearest first, earlier before later at equal distance), to a
/// frame whose main picture is a key frame of its source as `keys` tell (framesBefore below half a frame),
/// so that a render starting there decodes nothing before its first picture. Text blocks and the look
/// records do not cut, so an edit early in the timeline moves the later chunks along with their pieces.
/// An empty edit has no chunk. Throws RenderError when the length in frames is not a finite whole number
/// that fits (a frame rate or duration that is not finite, or too large).
std::vector<Chunk> plan(const EditDocument& doc, const KeyFrames& keys = {});

/// A run of fewer plan neighbours than this is rendered on one lane when other chunks are rendered beside
/// it: a lane that starts inside a run reads its clips from the key frames before its start, which costs
/// more than drawing so few chunks side by side saves, while the lane that renders the run goes on reading
/// where its last chunk ended. When the run is all there is to render (a caption changed), the other lanes
/// would have nothing to do: where the processor has the cores for them, their reading from a key frame
/// happens beside the first lane's own, and the run is split like a long one. A lane that starts at a key
/// frame reads nothing before its chunk: where the processor lacks the cores, such lanes still open.
inline constexpr std::size_t minRunToSplit = 4;
/// The processor cores one lane's render keeps busy (its decoding, drawing and encoding threads): a short
/// run that is all there is to render is split over at most cores / coresPerLane lanes. Where one lane
/// already fills the processor, a second only adds its reading from a key frame.
inline constexpr std::int64_t coresPerLane = 4;
/// What decoding a frame that is not shown costs, against drawing and encoding one.
inline constexpr double leadInWeight = 0.5;
/// Splits the chunks to render (by position in the plan) into at most max(workers, 1) contiguous lanes of
/// roughly equal frame totals, in order: a new lane opens once the frames placed so far reach the share of
/// the lanes open so far, except inside a run of fewer than minRunToSplit plan neighbours among other
/// chunks to render. `cores`: the processor cores the render may use.
///
/// With `leadIns` (by plan index: the frames decoded before a chunk's first picture when a render starts
/// there, see leadIn; an unknown one counts 0), each lane's cost is its frames and leadInWeight times the
/// lead-in of its first chunk and of every chunk that does not follow its plan neighbour; the start of each
/// lane then moves, over the places where a lane may open, wherever that lowers the larger cost of the lane
/// and the one before it, until no move does. A short run that is all there is to render, given fewer lanes
/// for the cores than `workers`, also opens lanes at its chunks with a lead-in below one frame (one lane for
/// each, up to `workers`), and then nowhere else.
std::vector<std::vector<std::size_t>> lanes(const std::vector<Chunk>& plan,
                                            const std::vector<std::size_t>& toRender, std::int64_t workers,
                                            std::int64_t cores,
                                            const std::vector<std::optional<double>>& leadIns = {});

}  // namespace ChunkedRender

}  // namespace kestrune
