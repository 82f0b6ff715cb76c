#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune {

/// A video's edit as a background removal reads it: the removals it already has, and the two copies of it
/// that the before-and-after preview renders. Pure; any thread.
struct RemoveBackgroundEdit {
    /// One `removeBackground` item of the edit's `frames`.
    struct Removal {
        double from = 0;
        double to = 0;
        bool whole = false;
        bool operator==(const Removal&) const = default;
    };

    /// The edit unchanged and with the preview's layer item first in `frames`, both without graphics, motion
    /// or earlier removals.
    struct Preview {
        nlohmann::json before;
        nlohmann::json after;
    };

    /// The removals of an `edit.json`, in document order: `from` and `to` as numbers (else 0), `whole` as a
    /// Boolean (else false). Text that is no JSON object, or whose `frames` is not a list of objects only, has
    /// none.
    static std::vector<Removal> removals(std::string_view editJson);
    /// "Background removed: " and each removal ("the whole video", or "2.0 s to 4.5 s"), joined by ", ".
    static std::string statusText(const std::vector<Removal>& removals);
    /// The preview's two edits of an `edit.json` with `item` as the new removal; none when the text is no JSON
    /// object.
    static std::optional<Preview> preview(std::string_view editJson, const nlohmann::json& item);
    /// What a preview is made of, as one text: the video, whether it has an edit, the preview time to a tenth
    /// of a second, the layer item (sorted keys, no white space) and the photo file's name, joined by "|".
    static std::string previewKey(std::string_view target, bool hasEdit, double at, const nlohmann::json& item,
                                  std::string_view photoFileName);
};

}  // namespace kestrune
