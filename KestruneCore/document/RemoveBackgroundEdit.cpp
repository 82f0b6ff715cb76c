/*
 * Reads the background removals out of an edit's JSON text and builds the pair of edits a preview
 * compares. Each entry point that takes the text parses it afresh and keeps no state; malformed
 * text gives an empty result instead of an exception. removals feeds statusText, while preview
 * takes a layer item and previewKey folds that same kind of item into a text for telling previews
 * apart.
 */
#include "KestruneCore/document/RemoveBackgroundEdit.h"

#include <charconv>

#include "KestruneCore/document/RemoveBackgroundChoice.h"

namespace kestrune {

namespace {

using json = nlohmann::json;

std::optional<json> object(std::string_view text) {
    // The false turns exceptions off, so malformed text comes back as a discarded value, which is
    // tested next.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

double number(const json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool isRemoval(const json& item) {
    const auto role = item.find("role");
    // The type test has to come first, since get<std::string>() throws on a value that is no
    // string.
    return role != item.end() && role->is_string() && role->get<std::string>() == RemoveBackgroundChoice::role;
}

/// One decimal with a point whatever the locale.
std::string tenths(double value) {
    char text[64];
    // A value too long for the buffer, such as 1e70, gives "0.0".
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return error == std::errc() ? std::string(text, end) : std::string("0.0");
}

std::string seconds(double value) {
    return tenths(value) + " s";
}

}  // namespace

std::vector<RemoveBackgroundEdit::Removal> RemoveBackgroundEdit::removals(std::string_view editJson) {
    const std::optional<json> edit = object(editJson);
    if (!edit) return {};
    const auto frames = edit->find("frames");
    if (frames == edit->end() || !frames->is_array()) return {};
    // A separate pass before collecting, so one item that is no object voids the whole list, even
    // when removals stand before it.
    for (const json& item : *frames)
        if (!item.is_object()) return {};
    std::vector<Removal> out;
    for (const json& item : *frames) {
        if (!isRemoval(item)) continue;
        const auto whole = item.find("whole");
        out.push_back({number(item, "from"), number(item, "to"), whole != item.end() && whole->is_boolean() && whole->get<bool>()});
    }
    return out;
}

std::string RemoveBackgroundEdit::statusText(const std::vector<Removal>& removals) {
    std::string text = "Background removed: ";
    for (std::size_t i = 0; i < removals.size(); ++i) {
        if (i > 0) text += ", ";
        const Removal& r = removals[i];
        // With whole set, from and to are ignored. An empty list leaves just the opening words.
        text += r.whole ? "the whole video" : seconds(r.from) + " to " + seconds(r.to);
    }
    return text;
}

std::optional<RemoveBackgroundEdit::Preview> RemoveBackgroundEdit::preview(std::string_view editJson,
                                                                          const nlohmann::json& item) {
    std::optional<json> edit = object(editJson);
    if (!edit) return std::nullopt;
    // Erasing a key that is not there does nothing. Both go before the edit is copied, so neither
    // copy has them.
    edit->erase("graphics");
    edit->erase("motion");
    json kept = json::array();
    const auto frames = edit->find("frames");
    bool objects = frames != edit->end() && frames->is_array();
    // Once one frame is no object the flag stays false, kept remains empty and both copies lose
    // all their old frames.
    if (objects)
        for (const json& frame : *frames) objects = objects && frame.is_object();
    if (objects)
        for (const json& frame : *frames)
            if (!isRemoval(frame)) kept.push_back(frame);
    Preview out;
    // Copied here because the edit is still needed; the second use below can move it. With frames
    // [removal, a, b], before gets [a, b] and after gets [item, a, b].
    out.before = *edit;
    out.before["frames"] = kept;
    json with = json::array({item});
    for (const json& frame : kept) with.push_back(frame);
    out.after = std::move(*edit);
    out.after["frames"] = std::move(with);
    return out;
}

std::string RemoveBackgroundEdit::previewKey(std::string_view target, bool hasEdit, double at, const nlohmann::json& item,
                                             std::string_view photoFileName) {
    std::string key(target);
    key += hasEdit ? "|true|" : "|false|";
    // Times that agree to a tenth share a key: 2.01 and 2.04 both give "2.0".
    key += tenths(at);
    key += "|";
    key += item.dump();
    key += "|";
    key += photoFileName;
    return key;
}

}  // namespace kestrune
