#pragma once

// The animated graphics and captions of an edit as "motion" layers of the timeline page's slides, and their
// way back into the edit. Works on the edit as an untyped JSON tree; every key not named here is carried
// through. Include from .cpp files only (it brings in nlohmann/json.hpp).

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::HandEditMotion {

using json = nlohmann::json;

/// One slide as the motion code sees it: its id, where it starts on the output timeline and how long it
/// is (seconds), and its motion layers (empty for the slides of a document being built).
struct Page {
    std::string id;
    double start = 0;
    double duration = 0;
    std::vector<json> layers;
};

/// Turns a time on the old cut into the time on the new one; nothing when that moment was cut out.
using TimeMap = std::function<std::optional<double>(double)>;

// Building the layers.

/// One list of motion layers per page, in page order: each item of `motion.items` (by ascending `track`,
/// then list order) on the last page that starts at most 0.5 ms after it, else the first page.
std::vector<std::vector<json>> layers(const json& edit, const std::vector<Page>& pages);
/// The stage size: `motion.width`/`height`, else the edit's `format` (`width` or `w`, `height` or `h`),
/// else 1080 x 1920.
std::pair<double, double> stageSize(const json& motion, const json& edit);
/// The item's frame {x, y, w, h[, rotation]}: its `box`, else a full-width band centred vertically.
json frame(const json& item, double stageWidth, double stageHeight);
/// "Caption", a graphic's template, the type with a capital, or "Motion".
std::string layerName(const json& item);
/// `motion.library` when it is a non-empty object.
std::optional<json> motionLibrary(const json& edit);
/// The layers of an edited slide that stand for motion items: kind "motion", not a timeline projection
/// (`motionTimelineProjectionOf`), no "__motion" in the id.
std::vector<json> motionLayers(const json& layers);
/// The string ids of the objects, in order.
std::vector<std::string> itemIds(const json& list);
/// Equality of the sorted-key texts (numbers spelled canonically: 3 and 3.0 are equal); a missing value
/// (null pointer) is null.
bool jsonEqual(const json* a, const json* b);
bool jsonEqual(const json& a, const json& b);
/// An automatic caption: `src.caption` present, or type "caption" with `auto` true.
bool isAutoCaption(const json& object);
/// "k+2" gives ("k", 1); keys without a "+<n>" suffix (n >= 1) give nothing.
std::optional<std::pair<std::string, size_t>> copyKey(const std::string& key);
/// The override of a caption or of a copy (entry n-1 of the base's `copies`); an empty object when none.
json captionOverride(const std::string& key, const json& overrides);
/// The first item whose `key` is that string.
const json* itemWithKey(const json& items, const std::string& key);
/// The first item whose `src.block`, or else whose `id`, is the block id.
const json* itemForBlock(const std::string& blockId, const json& items);

// Merging back.

/// What the edited document says of one motion layer.
struct Back {
    json layer;
    std::string page;
    double start = 0;
    double duration = 0;
    std::optional<double> track;
};

/// Where a layer was when the page opened.
struct Origin {
    std::string page;
    double startTime = 0;
    double duration = 0;
};

struct MotionMerge {
    json edit;
    bool changed = false;
    std::set<std::string> placedBlocks;  // blocks whose `from`/`to` are already on the new cut
    std::set<std::string> refusals;
};

/// Writes what the user did to graphics, texts and captions back into `blocks`, `captions.overrides` and
/// `motion.items`. `timeMap` is given when the cut changed too.
MotionMerge mergeMotion(json edit, const std::vector<Page>& opened, const std::vector<Page>& edited,
                        const TimeMap& timeMap);

/// The layer's box {x, y, w, h[, rotation]} to 0.01 px.
json geometry(const json& layer);
/// Whether two boxes differ by more than half a pixel (or degree) anywhere.
bool geometryChanged(const json& a, const json& b);
/// Whether the layer moved to another page or in time (by more than 0.5 ms) since the page opened.
bool timingChanged(const std::string& id, const std::string& page, const json& layer,
                   const std::map<std::string, Origin>& origins);
/// The caption's new `dStart` and `dEnd` (nothing for 0).
std::pair<std::optional<double>, std::optional<double>> captionDeltas(const json& item, const json& override,
                                                                      const TimeMap& timeMap, double start,
                                                                      double duration);
/// Takes a caption layer's position, style and size into the override and the item.
void mergeCaption(std::pair<double, double> stage, const json& layer, const json& edited, const json* copied,
                  json& override, json& item, std::set<std::string>& refusals);
/// Merges the page's fields of an item into its block.
void mergeFields(const json& editorFields, const json& baseFields, const json& type, json& block);
/// The index of the item's block.
std::optional<size_t> findBlock(const std::string& blockId, const json& item, const json& blocks);
/// "b_" and six lower-case hexadecimal characters, not in `used` (and added to it).
std::string newBlockId(std::set<std::string>& used);

}  // namespace kestrune::HandEditMotion
