/*
 * Builds the motion layers the timeline page shows from an edit's `motion.items`, and holds the
 * lookups the merge back into the edit also uses. `layers` drives the building: it takes the stage
 * from `stageSize`, sorts the items by track, picks a page for each, and gets box and title from
 * `frame` and `layerName`. The merge calls `layers` again to learn where everything was, so a
 * change in placement or rounding here changes what counts as moved there. Nothing keeps state
 * between calls; the item lookups return pointers into the caller's tree, which must outlive them
 * unmodified.
 */
#include "Kestrune/handedit/HandEditMotion.h"

#include "Kestrune/handedit/HandEditJSON.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kestrune::HandEditMotion {

using namespace handeditjson;

namespace {

// Times are kept to a thousandth of a second. Adding 0.0 turns a negative zero into plain zero, so
// "-0.0" never gets into the JSON text.
double roundedMotion(double v) { return roundTo(v, 1000) + 0.0; }

}  // namespace

std::pair<double, double> stageSize(const json& motion, const json& edit) {
    const json& format = objectAt(edit, "format");
    const auto side = [&](const char* key, const char* shortKey, double fallback) {
        if (std::optional<double> v = numberAt(motion, key)) return *v;
        // If the format has the long key, the short one is not consulted, even when the long one
        // holds no number; the fallback applies then.
        std::optional<double> f = member(format, key) ? numberAt(format, key) : numberAt(format, shortKey);
        return f.value_or(fallback);
    };
    return {side("width", "w", 1080), side("height", "h", 1920)};
}

json frame(const json& item, double stageWidth, double stageHeight) {
    if (const json* box = member(item, "box"); box && box->is_object()) {
        std::optional<double> x = numberAt(*box, "x"), y = numberAt(*box, "y"), w = numberAt(*box, "w"),
                              h = numberAt(*box, "h");
        // A box counts only when all four numbers are there; a partial one is ignored as a whole
        // and the default band is used.
        if (x && y && w && h) {
            json out = {{"x", *x}, {"y", *y}, {"w", *w}, {"h", *h}};
            if (std::optional<double> r = numberAt(*box, "rotation")) out["rotation"] = *r;
            return out;
        }
    }
    const json& fields = objectAt(item, "fields");
    double h = 0;
    if (stringAt(item, "type") == "caption") {
        // On a 1080 x 1920 stage a caption without a size gets 84, so h = 2 * 84 * 1.3 = 218.4,
        // rounded to 218, and y = (1920 - 218) / 2 = 851. Other types without a height get 480 at
        // y = 720.
        const double size = numberAt(fields, "size").value_or(stageWidth * 84 / 1080);
        h = 2 * size * 1.3;
    } else {
        h = numberAt(fields, "height").value_or(stageHeight / 4);
    }
    h = std::round(h);
    return {{"x", 0}, {"y", std::round((stageHeight - h) / 2)}, {"w", stageWidth}, {"h", h}};
}

std::string layerName(const json& item) {
    std::optional<std::string> type = stringAt(item, "type");
    if (!type) return "Motion";
    if (*type == "caption") return "Caption";
    if (*type == "graphic")
        if (std::optional<std::string> t = stringAt(objectAt(item, "fields"), "template")) return *t;
    std::string name = *type;
    // The cast to unsigned char is needed because `toupper` is undefined for negative char values,
    // which UTF-8 bytes can be.
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

std::optional<json> motionLibrary(const json& edit) {
    const json* library = member(member(edit, "motion"), "library");
    if (library && library->is_object() && !library->empty()) return *library;
    return std::nullopt;
}

std::vector<std::vector<json>> layers(const json& edit, const std::vector<Page>& pages) {
    std::vector<std::vector<json>> out(pages.size());
    if (pages.empty()) return out;
    const json* motion = member(edit, "motion");
    if (!motion || !motion->is_object()) return out;
    const auto [stageWidth, stageHeight] = stageSize(*motion, edit);
    std::vector<const json*> sorted;
    for (const json& item : listAt(*motion, "items"))
        if (item.is_object()) sorted.push_back(&item);
    // The sort must be stable: items on the same track keep their list order, and items without a
    // track count as track 0.
    std::stable_sort(sorted.begin(), sorted.end(), [](const json* a, const json* b) {
        return numberAt(*a, "track").value_or(0) < numberAt(*b, "track").value_or(0);
    });
    for (const json* entry : sorted) {
        const json& item = *entry;
        std::optional<std::string> id = stringAt(item, "id"), type = stringAt(item, "type");
        std::optional<double> start = numberAt(item, "start");
        if (!id || !type || !start) continue;
        double duration = numberAt(item, "duration").value_or(0);
        if (duration < 0) duration = 0;
        size_t page = 0;
        // The loop runs on to the last page that fits, so pages are expected in ascending start
        // order. With pages at 0 and 4 s, an item at 3.9996 s lands on the second one, since 4 <=
        // 4.0001; its page time of -0.0004 is then raised to 0.
        for (size_t p = 0; p < pages.size(); ++p)
            if (pages[p].start <= *start + 0.0005) page = p;
        const Page& on = pages[page];
        const json box = frame(item, stageWidth, stageHeight);
        json inner = {{"type", *type}, {"fields", objectAt(item, "fields")}};
        // The merge reads these back from the edited layer: `track` for the stacking, and `auto`,
        // `key` and `src` to tell captions from blocks and find their source.
        for (const char* key : {"v", "track", "auto", "key", "src"})
            if (const json* v = member(item, key); v && !v->is_null()) inner[key] = *v;
        // An item that outlasts its page is marked, unless the page is the last: on a page from 0
        // to 4 s, an item at 3 s lasting 2 s ends at 5 > 4.0005.
        if (page + 1 < pages.size() && on.start + on.duration + 0.0005 < *start + duration) inner["span"] = true;
        json layer = {{"kind", "motion"},
                      {"id", *id},
                      {"name", layerName(item)},
                      {"x", box["x"]},
                      {"y", box["y"]},
                      {"width", box["w"]},
                      {"height", box["h"]},
                      {"rotation", box.contains("rotation") ? box["rotation"] : json(0)},
                      {"startTime", roundedMotion(std::max(*start - on.start, 0.0))},
                      {"duration", roundedMotion(duration)},
                      {"motion", std::move(inner)}};
        if (const json* opacity = member(item, "opacity"); opacity && opacity->is_number()) layer["opacity"] = *opacity;
        out[page].push_back(std::move(layer));
    }
    return out;
}

std::vector<json> motionLayers(const json& layers) {
    std::vector<json> out;
    if (!layers.is_array()) return out;
    for (const json& layer : layers) {
        if (!layer.is_object() || stringAt(layer, "kind") != "motion" || layer.contains("motionTimelineProjectionOf"))
            continue;
        if (std::optional<std::string> id = stringAt(layer, "id"); id && id->find("__motion") != std::string::npos)
            continue;
        out.push_back(layer);
    }
    return out;
}

// Entries without a string id are skipped, so positions in the result need not match positions in
// the list.
std::vector<std::string> itemIds(const json& list) {
    std::vector<std::string> ids;
    if (list.is_array())
        for (const json& e : list)
            if (std::optional<std::string> id = stringAt(e, "id")) ids.push_back(*id);
    return ids;
}

bool jsonEqual(const json* a, const json* b) {
    // A missing value and an explicit null both become the text of [null], so they compare as
    // equal.
    return canonicalText(json::array({a ? *a : json()})) == canonicalText(json::array({b ? *b : json()}));
}
bool jsonEqual(const json& a, const json& b) { return jsonEqual(&a, &b); }

bool isAutoCaption(const json& object) {
    const json* src = member(object, "src");
    if (src && src->is_object() && src->contains("caption")) return true;
    return stringAt(object, "type") == "caption" && isTrue(member(object, "auto"));
}

std::optional<std::pair<std::string, size_t>> copyKey(const std::string& key) {
    // The last plus counts, so "a+b+3" gives ("a+b", 2). Keys count copies from 1, the returned
    // index from 0.
    const size_t plus = key.rfind('+');
    if (plus == std::string::npos || plus + 1 >= key.size()) return std::nullopt;
    size_t n = 0;
    for (size_t i = plus + 1; i < key.size(); ++i) {
        // The limit is checked before each multiplication, so n stays at or below 1,000,000,009
        // and cannot overflow even a 32-bit size_t.
        if (!std::isdigit(static_cast<unsigned char>(key[i])) || n > 100'000'000) return std::nullopt;
        n = n * 10 + static_cast<size_t>(key[i] - '0');
    }
    if (n < 1) return std::nullopt;
    return std::pair<std::string, size_t>(key.substr(0, plus), n - 1);
}

json captionOverride(const std::string& key, const json& overrides) {
    // A key with a copy suffix is looked up only among the base's copies, never as a key of its
    // own in `overrides`.
    if (std::optional<std::pair<std::string, size_t>> copy = copyKey(key)) {
        const json* copies = member(member(overrides, copy->first), "copies");
        if (copies && copies->is_array() && copy->second < copies->size() && (*copies)[copy->second].is_object())
            return (*copies)[copy->second];
        return json::object();
    }
    const json* own = member(overrides, key);
    return own && own->is_object() ? *own : json::object();
}

const json* itemWithKey(const json& items, const std::string& key) {
    if (!items.is_array()) return nullptr;
    for (const json& item : items)
        if (stringAt(item, "key") == key) return &item;
    return nullptr;
}

const json* itemForBlock(const std::string& blockId, const json& items) {
    if (!items.is_array()) return nullptr;
    // Two passes, so that a `src.block` match anywhere in the list wins over an earlier item that
    // merely has the same id.
    for (const json& item : items)
        if (stringAt(objectAt(item, "src"), "block") == blockId) return &item;
    for (const json& item : items)
        if (stringAt(item, "id") == blockId) return &item;
    return nullptr;
}

}  // namespace kestrune::HandEditMotion
