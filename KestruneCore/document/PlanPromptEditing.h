#pragma once

#include <string>
#include <string_view>

/// The text rules of the prompt field on the plan tab: when Return inserts a line break, when Shift counts
/// as held, which text the field keeps when the stored prompt changes under it, when the shown text is
/// replaced from the model, and how the prompt is cleaned before it is stored. Pure functions of their
/// arguments; texts are UTF-8 and compared under Unicode canonical equivalence.
namespace kestrune::PlanPromptEditing {

/// A replacement of exactly one line feed or exactly one carriage return is allowed only when a line break
/// may be typed now; every other change (typing, deleting, pasting, a pasted "\r\n") is allowed.
bool allowsChange(std::string_view replacement, bool newlineAllowed);

/// Shift counts as held when the key event's flags or the keyboard itself report it.
bool isShiftHeld(bool flagged, bool keyboard);

/// The text the draft should hold when the stored prompt becomes `incoming`: `current` while editing or
/// when the two are equal as text, otherwise `incoming`.
std::string keptText(bool isEditing, const std::string& current, const std::string& incoming);

/// Whether the field's shown text is to be replaced by the model's: never while the field has focus or
/// holds marked text, nor when the two are equal as text.
bool shouldReplaceText(bool isFirstResponder, bool hasMarkedText, std::string_view shown, std::string_view bound);

/// The draft without white space and line breaks at either end (Unicode category Z, U+0009 to U+000D,
/// U+0085); characters inside stay.
std::string trimmed(std::string_view draft);

}  // namespace kestrune::PlanPromptEditing
