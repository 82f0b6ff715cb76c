// Taking the motion layers of an edited document back into the edit's blocks, caption overrides and items.

#include "Kestrune/handedit/HandEditJSON.h"
#include "Kestrune/handedit/HandEditMotion.h"

#include <cmath>
#include <limits>
#include <random>

namespace kestrune::HandEditMotion {

using namespace handeditjson;

namespace {

// Rounding also makes tiny differences exactly 0: a caption delta of 0.0003 s becomes 0 and is
// then left out of the override.
double roundedMerge(double v) { return roundTo(v, 1000) + 0.0; }

/// The track of an edited layer: its motion object's, else its own.
std::optional<double> layerTrack(const json& layer) {
    // `layers` puts the item's track inside the motion object, so that value goes before one on
    // the layer itself.
    if (std::optional<double> t = numberAt(objectAt(layer, "motion"), "track")) return t;
    return numberAt(layer, "track");
}

// Having no value removes the key, so a delta that went back to zero leaves no stale number behind
// in the override.
void setOrErase(json& object, const char* key, std::optional<double> value) {
    if (value)
        object[key] = *value;
    else
        object.erase(key);
}

/// The copies of one caption that the merge changes.
struct CopyChanges {
    // The indices in `changed` and `deleted` are positions in the `copies` array as stored before
    // the merge; they stay valid because that array is rebuilt only in step 5.
    std::map<size_t, json> changed;
    std::set<size_t> deleted;
    // `added` and `addedItems` run in parallel: entry k of one belongs to entry k of the other.
    std::vector<json> added;       // new copy overrides
    std::vector<json> addedItems;  // their items
};

// The item of an existing copy, held back until step 5 because deleting an earlier copy of the
// same caption changes the number in its id and key.
struct AsideCopy {
    json item;
    std::string base;
    size_t index = 0;
};

}  // namespace

json geometry(const json& layer) {
    // The + 0.0 clears a negative zero, and a missing number counts as 0.
    const auto at = [&](const char* key) { return roundTo(numberAt(layer, key).value_or(0), 100) + 0.0; };
    json box = {{"x", at("x")}, {"y", at("y")}, {"w", at("width")}, {"h", at("height")}};
    if (const double r = at("rotation"); r != 0) box["rotation"] = r;
    return box;
}

bool geometryChanged(const json& a, const json& b) {
    // A missing value counts as 0, so a box without `rotation` equals one rotated by 0. A
    // difference of exactly 0.5 is not yet a change.
    for (const char* key : {"x", "y", "w", "h", "rotation"})
        if (std::fabs(numberAt(a, key).value_or(0) - numberAt(b, key).value_or(0)) > 0.5) return true;
    return false;
}

bool timingChanged(const std::string& id, const std::string& page, const json& layer,
                   const std::map<std::string, Origin>& origins) {
    auto it = origins.find(id);
    // A layer with no origin counts as moved. Start times are compared relative to the page, so a
    // layer that merely travelled along with its page is not moved; its item follows the time map
    // instead.
    if (it == origins.end() || it->second.page != page) return true;
    return std::fabs(numberAt(layer, "startTime").value_or(0) - it->second.startTime) > 0.0005 ||
           std::fabs(numberAt(layer, "duration").value_or(0) - it->second.duration) > 0.0005;
}

std::pair<std::optional<double>, std::optional<double>> captionDeltas(const json& item, const json& override,
                                                                      const TimeMap& timeMap, double start,
                                                                      double duration) {
    // The move since the stored item is added to the delta already in the override. With an item
    // at 2 s for 1.5 s, an old `dStart` of 0.2 and no map, a layer now at 2.5 s for 1.5 s gives
    // dStart = 2.5 + 0.2 - 2 = 0.7 and dEnd = 4 - 3.5 = 0.5.
    const double s = numberAt(item, "start").value_or(0), d = numberAt(item, "duration").value_or(0);
    double mapped = s;
    if (timeMap)
        if (std::optional<double> m = timeMap(s)) mapped = *m;
    const double dStart = roundedMerge(start + numberAt(override, "dStart").value_or(0) - mapped);
    const double dEnd = roundedMerge(start + duration + numberAt(override, "dEnd").value_or(0) - (d + mapped));
    return {dStart == 0 ? std::nullopt : std::optional<double>(dStart),
            dEnd == 0 ? std::nullopt : std::optional<double>(dEnd)};
}

void mergeCaption(std::pair<double, double> stage, const json& layer, const json& edited, const json* copied,
                  json& override, json& item, std::set<std::string>& refusals) {
    // Two references are in play: `edited` is the item whose box, style and size count as
    // unchanged, while for a new copy `copied`, its source, is what the other settings are
    // compared with.
    const json& base = copied ? objectAt(*copied, "fields") : objectAt(edited, "fields");
    const json& motion = objectAt(layer, "motion");
    const json* own = member(motion, "fields");
    const json editor = own && own->is_object() ? *own : base;
    const json* itemFields = member(item, "fields");
    json current = itemFields && itemFields->is_object() ? *itemFields : base;
    const json& editedFields = objectAt(edited, "fields");

    const json box = geometry(layer);
    // With an empty `edited` there is nothing to inherit from, so the box is always written; for
    // the same reason any style or positive size is written below.
    if (!edited.is_object() || edited.empty() || geometryChanged(box, frame(edited, stage.first, stage.second))) {
        override["box"] = box;
        item["box"] = box;
    }
    if (std::optional<std::string> style = stringAt(editor, "style");
        style && style != stringAt(editedFields, "style")) {
        override["style"] = *style;
        current["style"] = *style;
    }
    if (std::optional<double> size = numberAt(editor, "size");
        size && *size > 0 && size != numberAt(editedFields, "size")) {
        override["size"] = *size;
        current["size"] = *size;
    }
    item["fields"] = current;

    // Style and size were handled above, and differences in `words` and `cycle` raise no refusal.
    static const std::set<std::string, std::less<>> free = {"style", "size", "words", "cycle"};
    const auto differs = [&](const json& keys) {
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (!free.count(it.key()) && !jsonEqual(member(base, it.key()), member(editor, it.key()))) return true;
        return false;
    };
    // Both directions are checked, since a key may exist on one side only. A refused setting is
    // just reported; it is not written to the override.
    if (differs(base) || differs(editor)) refusals.insert("caption settings other than the style and size");
}

// Only what differs between the editor's fields and the base is written, so block keys the page
// did not touch survive. With base values {a:1, b:2}, editor values {a:1, b:3} and block values
// {a:1, b:2, c:4}, a graphic's block ends with b = 3 and c still 4.
void mergeFields(const json& editorFields, const json& baseFields, const json& type, json& block) {
    const json& editor = editorFields.is_object() ? editorFields : emptyObject();
    const json& base = baseFields.is_object() ? baseFields : emptyObject();
    if (!(type.is_string() && type.get_ref<const std::string&>() == "graphic")) {
        // Types other than "graphic" keep their fields directly in the block, next to its
        // identity, timing and box. A field with one of these names must not overwrite them, nor
        // may its absence erase them.
        static const std::set<std::string, std::less<>> reserved = {"id", "type", "from", "to", "box", "track", "auto"};
        for (auto it = editor.begin(); it != editor.end(); ++it)
            if (!reserved.count(it.key()) && !jsonEqual(&it.value(), member(base, it.key()))) block[it.key()] = it.value();
        for (auto it = base.begin(); it != base.end(); ++it)
            if (!reserved.count(it.key()) && !editor.contains(it.key())) block.erase(it.key());
        return;
    }
    // For a graphic the template sits on the block itself, and the remaining fields go under
    // `fields`, with `values` merged entry by entry.
    if (const json* t = member(editor, "template"); t && !jsonEqual(t, member(base, "template"))) block["template"] = *t;
    const bool hadFields = block.contains("fields");
    json fields = objectAt(block, "fields");
    const json &editorValues = objectAt(editor, "values"), &baseValues = objectAt(base, "values");
    json values = objectAt(fields, "values");
    bool valuesTouched = false;
    for (auto it = editorValues.begin(); it != editorValues.end(); ++it)
        if (!jsonEqual(&it.value(), member(baseValues, it.key()))) values[it.key()] = it.value(), valuesTouched = true;
    for (auto it = baseValues.begin(); it != baseValues.end(); ++it)
        if (!editorValues.contains(it.key())) values.erase(it.key()), valuesTouched = true;
    // Written only after a real change, so a block without `values` does not gain an empty object
    // and look edited.
    if (valuesTouched) fields["values"] = values;
    for (auto it = editor.begin(); it != editor.end(); ++it)
        if (it.key() != "template" && it.key() != "values" && !jsonEqual(&it.value(), member(base, it.key())))
            fields[it.key()] = it.value();
    for (auto it = base.begin(); it != base.end(); ++it)
        if (it.key() != "template" && it.key() != "values" && !editor.contains(it.key())) fields.erase(it.key());
    // For the same reason a block that had no `fields` gets none when there is nothing to put in;
    // one that had them keeps an empty object.
    if (!(fields.empty() && !hadFields)) block["fields"] = fields;
}

std::optional<size_t> findBlock(const std::string& blockId, const json& item, const json& blocks) {
    if (!blocks.is_array()) return std::nullopt;
    // An id match anywhere in the list comes first; the looser match below is tried only when
    // there is none.
    for (size_t i = 0; i < blocks.size(); ++i)
        if (stringAt(blocks[i], "id") == blockId) return i;
    const std::optional<std::string> itemTemplate = stringAt(objectAt(item, "fields"), "template");
    const double start = numberAt(item, "start").value_or(0);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const json& block = blocks[i];
        // Only blocks without an id may be matched by type, template and start, since a block with
        // another id belongs to something else. A block from 3.004 s matches an item at 3 s; the
        // first match wins.
        if (!block.is_object() || block.contains("id")) continue;
        if (!jsonEqual(member(block, "type"), member(item, "type"))) continue;
        if (itemTemplate && stringAt(block, "template") != itemTemplate) continue;
        if (std::fabs(numberAt(block, "from").value_or(0) - start) <= 0.01) return i;
    }
    return std::nullopt;
}

std::string newBlockId(std::set<std::string>& used) {
    // One generator per thread, so concurrent calls need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    for (;;) {
        std::string id = "b_";
        std::uint64_t bits = random();
        for (int i = 0; i < 6; ++i, bits >>= 4) id += digits[bits & 15];
        // Six hexadecimal digits allow about 16.8 million ids, so a clash is possible; `insert`
        // reports it and another id is drawn.
        if (used.insert(id).second) return id;
    }
}

// Matches the edit's items with the edited layers by id. An item without a visible layer was
// removed, a layer without an item was added, and the rest are compared with their old state.
// Captions end up in `captions.overrides`, other items in `blocks`, and `motion.items` is kept in
// step with both. `opened` and `edited` must use the same page ids, or every layer counts as
// moved.
MotionMerge mergeMotion(json edit, const std::vector<Page>& opened, const std::vector<Page>& edited,
                        const TimeMap& timeMap) {
    MotionMerge result;
    if (!edit.is_object() || !edit.contains("motion") || !edit["motion"].is_object()) {
        // Without a motion object there is nothing to merge into: the edit goes back untouched,
        // with `changed` false.
        result.edit = std::move(edit);
        return result;
    }
    const std::pair<double, double> stage = stageSize(edit["motion"], edit);

    // 1. Where every layer was when the page opened.
    std::map<std::string, Origin> origins;
    // This, like the stage size above, needs `motion` still inside the edit, so both come before
    // it is moved out.
    const std::vector<std::vector<json>> built = layers(edit, opened);
    for (size_t p = 0; p < built.size(); ++p)
        for (const json& layer : built[p])
            if (std::optional<std::string> id = stringAt(layer, "id"))
                origins[*id] = {opened[p].id, numberAt(layer, "startTime").value_or(0),
                                numberAt(layer, "duration").value_or(0)};
    // The motion object is taken out of the edit while it is worked on, and put back at the end.
    json motion = std::move(edit["motion"]);
    // The lookups below return pointers into this list, so `motion` must not be modified until the
    // new list replaces it in step 6.
    const json& items = listAt(motion, "items");
    std::set<std::string> known;
    for (const std::string& id : itemIds(items)) known.insert(id);

    // 2. What the edited pages say of each layer (the first layer of an id counts).
    std::map<std::string, Back> records;
    std::vector<std::string> order;
    for (const Page& page : edited) {
        // The highest track so far among this page's layers that are not automatic captions; minus
        // infinity lets the first one keep whatever track it has.
        double running = -std::numeric_limits<double>::infinity();
        for (const json& layer : page.layers) {
            // A hidden layer leaves no record, so step 3 treats its item like one that was
            // deleted.
            if (isTrue(member(layer, "hidden"))) continue;
            std::optional<std::string> id = stringAt(layer, "id");
            if (!id || records.count(*id)) continue;
            const json& inner = objectAt(layer, "motion");
            const std::optional<double> own = layerTrack(layer);
            std::optional<double> track;
            // Automatic captions keep their own track and take no part in the stacking of the
            // others.
            if (isAutoCaption(inner)) {
                track = own;
            } else {
                // The order on the page decides the stacking, so a track below the running one is
                // raised: 1, 3, 2 becomes 1, 3, 4, while equal tracks stay equal. A new layer
                // without a track gets 10 if no track came before it on the page, else one more
                // than the running track; a known one is left without.
                if (own)
                    track = *own >= running ? *own : running + 1;
                else if (!known.count(*id))
                    track = std::isinf(running) ? 10 : running + 1;
                if (track) running = std::max(running, *track);
            }
            Back back;
            back.layer = layer;
            back.page = page.id;
            // Page times become times on the output timeline: 1.25 s on a page that starts at 4 s
            // is 5.25 s. Negative starts and durations are raised to 0.
            back.start = roundedMerge(page.start + std::max(numberAt(layer, "startTime").value_or(0), 0.0));
            back.duration = roundedMerge(std::max(numberAt(layer, "duration").value_or(0), 0.0));
            back.track = track;
            records.emplace(*id, std::move(back));
            order.push_back(*id);
        }
    }

    // The merge works on copies of these three, which go back into the edit only if something in
    // them changed.
    json blocks = listAt(edit, "blocks");
    json captions = objectAt(edit, "captions");
    json overrides = objectAt(captions, "overrides");
    bool blocksChanged = false, captionsChanged = false;
    // Blocks are only marked here and dropped in step 6; erasing them at once would shift the
    // indices `findBlock` returned for others.
    std::set<size_t> removed;
    std::map<std::string, CopyChanges> copyChanges;
    std::vector<AsideCopy> aside;
    json kept = json::array();

    // Moves an untouched item's start with the cut; false when its moment was cut out.
    const auto followCut = [&](json& item) {
        if (!timeMap) return true;
        std::optional<double> start = numberAt(item, "start");
        if (!start) return true;
        std::optional<double> mapped = timeMap(*start);
        if (!mapped) return false;
        item["start"] = *mapped;
        return true;
    };
    // Takes an edited caption's timing into its override and item; false when the item goes.
    const auto captionTiming = [&](const std::string& id, const Back& back, const json& item, json& override,
                                   json& updated) {
        // A layer the user moved already has its time on the new cut and must not go through the
        // time map again; only an unmoved one follows the cut.
        if (timingChanged(id, back.page, back.layer, origins)) {
            if (numberAt(item, "start")) {
                // Both deltas are computed from the old override before either of them is
                // overwritten.
                const auto [dStart, dEnd] = captionDeltas(item, override, timeMap, back.start, back.duration);
                setOrErase(override, "dStart", dStart);
                setOrErase(override, "dEnd", dEnd);
                updated["start"] = back.start;
                updated["duration"] = back.duration;
            }
            return true;
        }
        return followCut(updated);
    };

    // 3. The items as they were.
    for (const json& item : items) {
        std::optional<std::string> id = stringAt(item, "id");
        // Without an id no layer can be matched, so the item is kept exactly as it is.
        if (!id) {
            kept.push_back(item);
            continue;
        }
        auto record = records.find(*id);
        const Back* back = record == records.end() ? nullptr : &record->second;
        if (!isAutoCaption(item)) {
            const std::string blockId = stringAt(objectAt(item, "src"), "block").value_or(*id);
            std::optional<size_t> index = findBlock(blockId, item, blocks);
            // An item whose block is gone is dropped; it is worth a refusal only if its layer is
            // still on a page, as then the user's changes are lost.
            if (!index) {
                if (back) result.refusals.insert("changes to graphics that aren't in the edit any more");
                continue;
            }
            if (!back) {
                removed.insert(*index);
                blocksChanged = true;
                continue;
            }
            json block = blocks[*index];
            json updated = item;
            // A block found by type and start gets an id now, so the next lookup finds it
            // directly. That alone already makes the block differ and counts as a change.
            if (!block.contains("id")) block["id"] = blockId;
            if (timingChanged(*id, back->page, back->layer, origins)) {
                block["from"] = back->start;
                block["to"] = roundedMerge(back->start + back->duration);
                updated["start"] = back->start;
                updated["duration"] = back->duration;
                // Tells the caller that this block's times are final, while blocks not listed
                // still have theirs on the old cut.
                result.placedBlocks.insert(blockId);
            } else if (!followCut(updated)) {
                // The item's moment was cut out, so the item goes. `block` is a copy not yet
                // written back, so the stored block stays as it was.
                continue;
            }
            const json box = geometry(back->layer);
            // Compared with `frame` rather than a stored box, so an item without one does not gain
            // the computed default band just by being opened and saved.
            if (geometryChanged(box, frame(item, stage.first, stage.second))) {
                block["box"] = box;
                updated["box"] = box;
            }
            if (back->track) {
                const json track = *back->track;
                // The canonical comparison matters here: the track is now a double, and a stored
                // integer 3 must not look changed against 3.0.
                if (!jsonEqual(&track, member(item, "track"))) {
                    block["track"] = track;
                    updated["track"] = track;
                }
            }
            const json& inner = objectAt(back->layer, "motion");
            if (const json* fields = member(inner, "fields"); fields && fields->is_object() &&
                                                               !jsonEqual(fields, member(item, "fields"))) {
                // The block takes only the differences, while the item below takes the editor's
                // fields whole.
                mergeFields(*fields, objectAt(item, "fields"), member(item, "type") ? item["type"] : json(), block);
                updated["fields"] = *fields;
            }
            // Only a real difference marks the edit as changed.
            if (!jsonEqual(block, blocks[*index])) {
                blocks[*index] = std::move(block);
                blocksChanged = true;
            }
            kept.push_back(std::move(updated));
            continue;
        }

        // A caption.
        std::optional<std::string> key = stringAt(item, "key");
        if (!key) key = stringAt(objectAt(item, "src"), "caption");
        if (!key) continue;
        if (std::optional<std::pair<std::string, size_t>> copy = copyKey(*key)) {
            const json* copies = member(member(overrides, copy->first), "copies");
            // If the numbered copy has no stored entry, there is no override to merge into, so the
            // item stays as it is.
            if (!copies || !copies->is_array() || copy->second >= copies->size()) {
                kept.push_back(item);
                continue;
            }
            if (!back) {
                // Only noted for now; erasing the entry here would shift the indices of the copies
                // still to be visited.
                copyChanges[copy->first].deleted.insert(copy->second);
                continue;
            }
            json override = captionOverride(*key, overrides);
            json updated = item;
            if (!captionTiming(*id, *back, item, override, updated)) continue;
            mergeCaption(stage, back->layer, item, nullptr, override, updated, result.refusals);
            // An unchanged copy leaves no entry, so a caption whose copies were all left alone is
            // not rebuilt in step 5.
            if (!jsonEqual(override, (*copies)[copy->second])) copyChanges[copy->first].changed[copy->second] = override;
            aside.push_back({std::move(updated), copy->first, copy->second});
            continue;
        }
        const json stored = captionOverride(*key, overrides);
        json override = stored;
        if (!back) {
            // A removed caption stays known through its override, marked hidden and with its other
            // settings intact; only its item leaves the list.
            override["hidden"] = true;
            if (!jsonEqual(override, stored)) overrides[*key] = override, captionsChanged = true;
            continue;
        }
        json updated = item;
        if (!captionTiming(*id, *back, item, override, updated)) continue;
        mergeCaption(stage, back->layer, item, nullptr, override, updated, result.refusals);
        if (!jsonEqual(override, stored)) overrides[*key] = override, captionsChanged = true;
        kept.push_back(std::move(updated));
    }

    // 4. Layers that are new: copies of captions, and new or duplicated graphics and texts.
    std::set<std::string> usedBlocks;
    // Blocks marked as removed are still in the list, so a new id cannot reuse one of theirs
    // either.
    for (const json& block : blocks)
        if (std::optional<std::string> id = stringAt(block, "id")) usedBlocks.insert(*id);
    json newBlockItems = json::array();
    // Goes by page and layer order rather than the map's id order, so new copies are numbered in
    // the order they appear.
    for (const std::string& id : order) {
        if (known.count(id)) continue;
        const Back& back = records.at(id);
        const json& inner = objectAt(back.layer, "motion");
        std::optional<std::string> type = stringAt(inner, "type");
        if (!type || type->empty()) continue;
        if (isAutoCaption(inner) || *type == "caption") {
            std::optional<std::string> key = stringAt(inner, "key");
            if (!key) key = stringAt(objectAt(inner, "src"), "caption");
            // The duplicate still carries its source's key, which leads back to the source item; a
            // caption without such a source has nothing to override and is refused.
            const json* source = key ? itemWithKey(items, *key) : nullptr;
            if (!source) {
                result.refusals.insert("captions added in the editor");
                continue;
            }
            const std::optional<std::pair<std::string, size_t>> copy = copyKey(*key);
            // Copies do not nest: a duplicate of "k+2" becomes another copy of "k".
            const std::string base = copy ? copy->first : *key;
            json added = json::object();
            // The deltas start from the source's own override, so an offset the source already had
            // carries over to the copy.
            const auto [dStart, dEnd] =
                captionDeltas(*source, captionOverride(*key, overrides), timeMap, back.start, back.duration);
            setOrErase(added, "dStart", dStart);
            setOrErase(added, "dEnd", dEnd);
            // This id is provisional; step 5 sets the final id and key once the copy's number is
            // known.
            json item = {{"id", id},
                         {"type", "caption"},
                         {"start", back.start},
                         {"duration", back.duration},
                         {"track", 100},
                         {"auto", true},
                         {"src", {{"caption", base}}},
                         {"fields", objectAt(*source, "fields")}};
            if (const json* v = member(*source, "v")) item["v"] = *v;
            // While the base caption is still on a page, the copy stores only what differs from
            // it. Otherwise this stays empty, and `mergeCaption` writes the box and any style and
            // size in full.
            json editedBase = json::object();
            if (const json* baseItem = itemWithKey(items, base))
                if (std::optional<std::string> baseId = stringAt(*baseItem, "id"); baseId && records.count(*baseId))
                    editedBase = *baseItem;
            mergeCaption(stage, back.layer, editedBase, source, added, item, result.refusals);
            copyChanges[base].added.push_back(std::move(added));
            copyChanges[base].addedItems.push_back(std::move(item));
            continue;
        }
        json block = {{"type", *type}};
        json baseFields = json::object();
        if (std::optional<std::string> from = stringAt(objectAt(inner, "src"), "block"))
            if (const json* sourceItem = itemForBlock(*from, items))
                if (std::optional<size_t> index = findBlock(*from, *sourceItem, blocks)) {
                    // A duplicate starts from the stored block, with step 3's changes in it, so
                    // keys the page does not send are carried over. This works even if the
                    // original was deleted in the same edit, as marked blocks are still in the
                    // list.
                    block = blocks[*index];
                    baseFields = objectAt(block, "fields");
                }
        const json fields = objectAt(inner, "fields");
        mergeFields(fields, baseFields, json(*type), block);
        const std::string blockId = newBlockId(usedBlocks);
        const json box = geometry(back.layer);
        // Identity, timing and box must be set after the copy and the field merge, or the source's
        // values would remain.
        block["id"] = blockId;
        block["from"] = back.start;
        block["to"] = roundedMerge(back.start + back.duration);
        block["box"] = box;
        block.erase("auto");
        if (back.track) block["track"] = *back.track;
        blocks.push_back(block);
        result.placedBlocks.insert(blockId);
        blocksChanged = true;
        // The item mirrors the new block, and `src.block` names it, so later lookups lead from the
        // item to the block.
        json item = {{"id", blockId},   {"type", *type}, {"start", back.start},          {"duration", back.duration},
                     {"box", box},      {"src", {{"block", blockId}}}, {"fields", fields}};
        if (back.track) item["track"] = *back.track;
        if (const json* v = member(inner, "v")) item["v"] = *v;
        newBlockItems.push_back(std::move(item));
    }

    // 5. The copies of each caption renumbered.
    json newCopyItems = json::array();
    // For each base caption, the old index of every copy that stays and its new one.
    std::map<std::string, std::map<size_t, size_t>> positions;
    for (auto& [base, changes] : copyChanges) {
        json override = objectAt(overrides, base);
        const json stored = listAt(override, "copies");
        json rebuilt = json::array();
        std::map<size_t, size_t>& moved = positions[base];
        for (size_t j = 0; j < stored.size(); ++j) {
            if (changes.deleted.count(j)) continue;
            // With three copies and the second deleted, index 0 stays 0 and 2 becomes 1, so "k+3"
            // turns into "k+2".
            moved[j] = rebuilt.size();
            auto changed = changes.changed.find(j);
            rebuilt.push_back(changed == changes.changed.end() ? stored[j] : changed->second);
        }
        for (size_t k = 0; k < changes.added.size(); ++k) {
            rebuilt.push_back(changes.added[k]);
            // Taken after the push, so it counts from 1, as `copyKey` expects.
            const std::string n = std::to_string(rebuilt.size());
            json item = changes.addedItems[k];
            item["id"] = "cap:" + base + "+" + n;
            item["key"] = base + "+" + n;
            newCopyItems.push_back(std::move(item));
        }
        if (rebuilt.empty())
            override.erase("copies");
        else
            override["copies"] = std::move(rebuilt);
        // Neither an empty `copies` list nor an empty override is left behind.
        if (override.empty())
            overrides.erase(base);
        else
            overrides[base] = std::move(override);
        // A caption gets into `copyChanges` only through a changed, deleted or added copy, so
        // reaching this point is always a change.
        captionsChanged = true;
    }
    json asideItems = json::array();
    for (AsideCopy& copy : aside) {
        // A base that is missing here had no change in its copies, so their ids and keys are still
        // right.
        auto base = positions.find(copy.base);
        if (base != positions.end())
            if (auto p = base->second.find(copy.index); p != base->second.end()) {
                const std::string n = std::to_string(p->second + 1);
                copy.item["id"] = "cap:" + copy.base + "+" + n;
                copy.item["key"] = copy.base + "+" + n;
            }
        asideItems.push_back(std::move(copy.item));
    }

    // 6. Written back.
    if (blocksChanged) {
        json remaining = json::array();
        // The marked indices still fit, because `blocks` has only been appended to since they were
        // taken.
        for (size_t i = 0; i < blocks.size(); ++i)
            if (!removed.count(i)) remaining.push_back(blocks[i]);
        edit["blocks"] = std::move(remaining);
    }
    if (captionsChanged) {
        captions["overrides"] = overrides;
        edit["captions"] = captions;
    }
    result.changed = blocksChanged || captionsChanged;
    // With a time map the items and the duration are rewritten even when the user edited nothing,
    // and `changed` can still be false then.
    if (result.changed || timeMap) {
        json all = std::move(kept);
        // Copies move to the end of the list; since `layers` sorts by track first, this matters
        // only among items on the same track.
        for (json* list : {&newBlockItems, &newCopyItems, &asideItems})
            for (json& item : *list) all.push_back(std::move(item));
        motion["items"] = std::move(all);
        if (timeMap) {
            double end = 0;
            // The new duration is the latest end of any edited page, not of the items.
            for (const Page& page : edited) end = std::max(end, page.start + page.duration);
            motion["duration"] = roundTo(end, 100);
        }
    }
    // Needed in every case, as the motion object was moved out of the edit before step 2;
    // returning earlier would lose it.
    edit["motion"] = std::move(motion);
    result.edit = std::move(edit);
    return result;
}

}  // namespace kestrune::HandEditMotion
