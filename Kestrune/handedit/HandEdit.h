#pragma once

// The timeline page's document ("editor document") built from a project's edit, and the edited document
// merged back into the edit. Both are untyped JSON trees: every key of the edit that is not named here is
// carried through unchanged. Include from .cpp files only (it brings in nlohmann/json.hpp).
//
// The editor document (times in milliseconds, written as whole numbers; sizes in pixels):
//
//   { "version": 1,
//     "canvas": {"version": 1, "width": W, "height": H},          from the edit's format (w/h), 1080 x 1920
//     "slides": [ one per usable piece (string clip with a media file, numbers in < out), in edit order:
//       { "id": "kv-piece-<n>",        n: the piece's 1-based position in `pieces` (skipped ones keep theirs)
//         "label": "<n>", "title": "", "reference": "", "background": "", "backgroundMode": "color",
//         "backgroundColor": "#000000", "canvas": {...}, "durationMs": (out - in),
//         "layers": [
//           the clip layer, always first:
//           { "kind": "image", "id": "kv-piece-<n>-clip", "name": <file name>, "src": <media address>,
//             "x": 0, "y": 0, "width": W, "height": H, "fit": "cover", "mediaType": "image" | "video",
//             video only: "mediaMimeType" ("video/quicktime" for .mov, else "video/mp4"),
//               "videoTrimStartMs": in, "videoTrimEndMs": out, "videoDurationMs": source length,
//               "videoPlaybackRate": 1, "videoVolume": 1, "videoMuted": false, "videoLoop": false,
//               "videoAutoplay": false, "videoPlayheadMs": 0,
//             the look keys (brightness, contrast, saturation, warmth, tint, fade, vignette, sharpness,
//               imageBlur, filterId, filterIntensity, duotoneShadow, duotoneHighlight, sourceTransform,
//               cameraMove) and the same object again under "kestruneLook" (read-only for the page) },
//           then the motion layers of the graphics and captions that start on this slide:
//           { "kind": "motion", "id": <item id>, "name", "x", "y", "width", "height", "rotation",
//             "startTime": seconds from the slide's start, "duration": seconds,
//             "motion": {"type", "fields", and when present "v", "track", "auto", "key", "src",
//                        "span": true when the item runs past its slide}, "opacity" when present } ] } ],
//     "audioClips": [ one per usable non-automatic track of `audio.tracks`:
//       { "id": "kv-track-<n>", "name", "src", "startMs", "durationMs", "sourceDurationMs",
//         "trimStartMs", "trimEndMs", "playbackRate": 1, "volume": 10^(gainDb/20) (at most 4),
//         "fadeInMs", "fadeOutMs" } ],
//     "uploadedAssets": [ one per project clip: {"id": "kv-media-<clip id>", "name", "src", "mimeType",
//       "createdAt": project creation, ISO-8601 UTC whole seconds, "source": "upload"} ],
//     "designFormat": {"kind": "video", "label": "Video", "categoryId": null},
//     "motionLibrary": the edit's motion.library, only when it is a non-empty object }
//
// Media address: "kestrune-media://<project folder name>/media/<file name>", both parts percent-encoded.
//
// What the page must keep for an exact merge: every id, and every key it received (it may add its own).
// Slides are matched to pieces by the media address of their first layer that names a project file; a slide
// keeping "kv-piece-<n>" keeps the extra keys of piece n. A new slide (a split half, a duplicate) may carry any
// other id; it takes the keys of the piece of the same clip it overlaps most. Audio clips likewise by
// "kv-track-<n>" and then by clip. Motion layers are matched by their id; a new layer needs an id of its own
// (a copy of a caption carries `motion.key` of the caption it copies, a copy of a graphic `motion.src.block`).
// A layer with `hidden: true` counts as deleted.
//
// A number is a JSON number; booleans, strings and null count as absent everywhere.

#include "Kestrune/analysis/ClipSpeech.h"
#include "Kestrune/handedit/HandEditMotion.h"
#include "KestruneCore/document/ProjectAnalysis.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

class ProjectStore;

/// What the conversion reads of a project: its folder name, its clips with their media files (import
/// order), its creation date, and the clips' analysis records. A plain copy, so that the conversion is a pure
/// function of its arguments.
struct HandEditProject {
    struct Clip {
        std::string id;
        std::filesystem::path file;
    };
    std::string name;
    std::vector<Clip> clips;
    std::string created;  // ISO-8601, UTC, whole seconds
    std::vector<ClipAnalysis> analysis;

    /// The project of an open store (main thread).
    static HandEditProject of(const ProjectStore& store);
    /// Clip id to media file; the first clip wins when two share an id.
    std::map<std::string, std::filesystem::path> clipFiles() const;
    /// The first analysis record of the clip.
    const ClipAnalysis* clipAnalysis(const std::string& id) const;
};

namespace HandEdit {

using json = nlohmann::json;

/// A used stretch of a clip on the output timeline: the piece's `in` (a) and `out` (b) in clip seconds and
/// where it starts in the output (seconds).
struct Span {
    std::string clip;
    double a = 0;
    double b = 0;
    double start = 0;
};

/// The merge's answer: the new edit, whether it differs from the base, and what the page changed that the
/// edit cannot keep, as short lower-case phrases (sorted, each once) for the user.
struct Merge {
    json edit;
    bool changed = false;
    std::vector<std::string> problems;
};

/// The page's document for the edit (an object; anything else counts as an empty edit). Never fails.
json buildEditorDocument(const json& edit, const HandEditProject& project);

/// The edit that the edited document makes of `base` (the edit the document was built from). Never fails:
/// what it cannot take back is named in `problems` and left out; "an empty video" (every slide deleted)
/// comes alone and leaves the base edit as it was. An untouched document gives the base edit, unchanged.
Merge mergeEditorDocument(const json& document, const json& base, const HandEditProject& project);

/// The media address of a project file.
std::string mediaURL(std::string_view projectName, const std::filesystem::path& file);
/// The file name a media address names; nothing for any other value.
std::optional<std::string> mediaFileName(const json* value);
/// The content type of a file by its extension (lower-cased).
std::string mimeType(const std::filesystem::path& file);
/// A JSON number (booleans do not count).
std::optional<double> number(const json* value);
/// One page per slide of the edit's document, with its start and duration (seconds, to the millisecond).
std::vector<HandEditMotion::Page> piecePages(const json& edit,
                                             const std::map<std::string, std::filesystem::path>& clipFiles);
/// The clip's analysed pixel size.
std::optional<std::pair<double, double>> clipPixelSize(const HandEditProject& project, const std::string& clip);

/// The spans of the usable pieces (string clip, numbers in < out).
std::vector<Span> spans(const json& pieces);
/// A time on the old cut (seconds) on the new one; nothing when the moment was cut out.
std::optional<double> remapTime(const std::vector<Span>& oldSpans, const std::vector<Span>& newSpans, double t);
/// Moves the timed items of the edit (`broll`, `freezes`, `texts`, `frames`, `cutouts`, `effects`, `moves`,
/// `transitions`, `blocks` and `audio.sounds`) with the cut; blocks whose id is in `leave` stay.
void retimeEdit(json& edit, const json& oldPieces, const json& newPieces, const std::set<std::string>& leave);
json retimeItems(const json& items, const std::set<std::string>& leave, const std::vector<Span>& oldSpans,
                 const std::vector<Span>& newSpans, double newLength);
/// The overlap of a piece's source range with [from, to] (seconds, at least 0).
double overlap(const json& piece, double from, double to);
/// The first track of the clip whose `auto` is not true.
const json* oldTrack(const json& tracks, const std::string& clip);
/// The speech timing of the pieces' clips that have words.
std::map<std::string, ClipSpeech> speechMap(const json& pieces, const HandEditProject& project);
/// Equal sorted-key texts (numbers spelled canonically).
bool sameJSON(const json& a, const json& b);

}  // namespace HandEdit
}  // namespace kestrune
