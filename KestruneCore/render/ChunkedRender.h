#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/render/ChunkFolder.h"
#include "KestruneCore/render/ChunkKeys.h"
#include "KestruneCore/render/ChunkPlan.h"
#include "KestruneCore/render/ChunkedReport.h"
#include "KestruneCore/render/FrameRenderer.h"

namespace kestrune {

namespace ChunkedRender {

/// The edit's sound as the audio mix gives it: mono samples at 48 kHz and their integrated loudness (LUFS).
struct Voice {
    std::vector<float> samples;
    double lufs = -70.0;
};

/// Mixes the whole sound of a document (already normalised with its photo freezes) whose clips' media
/// files are `media`.
using VoiceMix = std::function<Voice(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media)>;

/// The edit's own mix (VoiceBuilder) over the media files: what `Engines::voice` is unless replaced.
/// Throws as VoiceBuilder::mix does, RenderError "no media for clip " and the id for a clip without a file.
Voice builtVoice(const EditDocument& doc, const std::map<std::string, std::filesystem::path>& media);

/// What the chunked render works with: the frame renderer of every chunk, the audio mix, and how much of
/// the chunk folder it keeps.
struct Engines {
    FrameRendererFactory renderer;
    VoiceMix voice = builtVoice;
    Retention retention;
    /// Asked on a lane's thread before each chunk it begins; true ends the render with RenderError
    /// "the render was stopped" once the lanes have finished the chunks they were rendering (kept for the next
    /// call). None: the render runs to its end.
    std::function<bool()> stopped;
    /// Asked before every frame of the chunks being rendered: true ends them at once, unfinished and removed
    /// (nothing is kept for a next call), and the render with RenderError "the render was stopped". For a
    /// program that is quitting. None: chunks begun are finished.
    std::function<bool()> abandoned;
};

/// A text that changes whenever the animated graphics drawn on an output frame change. It may wait for graphics
/// still being planned.
using GraphicsKey = std::function<std::string(std::int64_t frame)>;
/// The output frames from 0 whose graphics keys are known now: GraphicsKey gives them without waiting.
using GraphicsKnown = std::function<std::int64_t()>;
/// The overlay a lane's renderer draws (see FrameRenderer::overlay), by lane index 0, 1, ...; an empty
/// function draws nothing.
using OverlayFor = std::function<FrameRenderer::Overlay(std::size_t lane)>;
/// Called with the fraction 0..1 of the render done.
using Progress = std::function<void(double fraction)>;

/// Renders the edit `doc` into the MP4 movie `output` (an earlier file there is replaced only once the new
/// movie is complete), reusing every chunk of `chunkFolder` whose content is unchanged.
///
/// The document is first normalised with its photo freezes. Its plan (ChunkedRender::plan) meets the key
/// frames of the videos its pieces and b-rolls show, as the files' indexes tell (each file read once while
/// its stamp stays the same). Its plan's chunks get their content keys from
/// the document, `scale`, `bitrate`, the renderer's encoder tag, the size and modification time of the
/// media files, and `graphicsKey` (called once per frame, in order). The call claims the folder with those
/// keys (FolderClaim) for as long as it runs, each key from the time it is known. A chunk whose file
/// "<key>.mp4" exists in the folder is reused once it proves to be a movie with the chunk's frames (its
/// modification time is then renewed, as the mark of its last use); a file that does not (a damaged or
/// truncated one) is removed and rendered again, and so is a
/// reused chunk whose kind of video (codec, size, stream headers) differs from what the renderer made in
/// this call or, when nothing was rendered, from most of the plan's chunks, since one movie cannot join
/// both. A chunk whose key repeats an earlier missing one is rendered once. The missing chunks are
/// rendered without sound on at most max(workers, 1) concurrent lanes of about equal cost (ChunkedRender::lanes:
/// their frames, and the decoding before each lane's first picture from the key frames), each
/// lane with its own renderer from `engines.renderer` whose overlays are `overlayFor` and
/// `overlayBehindFor` of the lane, asked to read ahead for the lane's first chunk (FrameRenderer::readAhead)
/// as soon as it is made (a lane makes it once it has a chunk to render); each chunk is written as
/// "<key>.<8 hex digits of the claim>.part.mp4" and moved to its final name once it proves to hold the
/// chunk's frames.
///
/// The keys are worked out in plan order while the lanes render. Without `graphicsKnown` (or while it counts
/// the frames of the next chunk as known) they are all known before the lanes start, which share out exactly
/// the missing chunks. Once the next chunk's graphics are not known yet, the lanes start at once: the chunks
/// whose keys are still to come count as missing, each lane renders its chunks as their keys show them
/// missing and passes over those found reused, and a lane left without chunks takes the later part of
/// another lane's chunks not begun yet where that ends both sooner (LaneWork).
///
/// The edit's sound is a voice track keyed like a chunk, by everything that reaches the mix (voiceKey: the
/// pieces' clips, times and gains, the audio plan, the duration and the stamps of the clips' files): an
/// earlier render's "<voice key>.m4a" whose file is complete is reused (its modification time renewed);
/// otherwise the sound is mixed once by `engines.voice` (which must depend on nothing else) beside the
/// keys and the lanes, written as "<voice key>.<8 hex digits of the claim>.part.m4a" and given its key's name
/// before the join (removed instead when the call fails earlier). The voice track is then joined with the
/// plan's chunks without re-encoding; when the voice track was there already, the join of the chunks that
/// lead the plan and were reused begins, once every key is known, while the lanes render, and the other
/// reused chunks are read meanwhile. At the end the folder is pruned (ChunkedRender::prune) with
/// `engines.retention`: chunks of other plans stay, for undo and redo, until they are old or the folder grows
/// too large, and nothing a render still running on the folder uses is touched.
///
/// `progress` runs from 0 to 0.95 with every rendered chunk, in proportion to its frames among the frames to
/// render as far as they are known (chunks whose keys are still to come count), and jumps to 1 at the end; it
/// is called from the lanes' threads, one call at a time, with values that never go down.
///
/// Failures end the call by throwing: the folder's creation error first; a chunk render's (or move's)
/// error after every lane has ended (the others finish the chunks whose keys were known, which the next call
/// reuses; the keys still to come are not asked for; the failed chunk's partial file is removed), among them
/// RenderError "chunk render made no usable movie: " and the chunk's file name when a render gives no movie
/// of the chunk's frames; `graphicsKey`'s error once the lanes have finished the chunks they were rendering
/// (they take no other; the finished chunks stay for the next call); the mix's, the audio file's or the
/// join's error. RenderError when the document's frame rate is below 1 or its length in frames is not a finite
/// number, or when `scale` or `bitrate` is not a positive number; std::invalid_argument when `engines` lacks
/// the renderer or the mix.
///
/// Threads: `graphicsKey` and `graphicsKnown` are called on the calling thread, while the lanes may render
/// (`graphicsKey` must not wait for a thread that waits for the call); `engines.renderer` once there (the
/// renderer that names the encoder for the keys) and then on the lanes' threads, concurrently, like
/// `overlayFor` and `overlayBehindFor`; `engines.voice` on a thread of its own while the keys are worked out
/// and the lanes run. With KV_TRACE in the environment, the call writes when each of its steps ended to
/// standard error.
ChunkedReport render(const Engines& engines, const EditDocument& doc,
                     const std::map<std::string, std::filesystem::path>& media, const std::filesystem::path& output,
                     const std::filesystem::path& chunkFolder, double scale, std::int64_t bitrate, std::int64_t workers,
                     const GraphicsKey& graphicsKey = {}, const OverlayFor& overlayFor = {},
                     const OverlayFor& overlayBehindFor = {}, const Progress& progress = {},
                     const GraphicsKnown& graphicsKnown = {});

/// The size and modification time of each media file, by clip id; a file that cannot be looked at has
/// no stamp.
std::map<std::string, MediaStamp> mediaStamps(const std::map<std::string, std::filesystem::path>& media);

}  // namespace ChunkedRender

}  // namespace kestrune
