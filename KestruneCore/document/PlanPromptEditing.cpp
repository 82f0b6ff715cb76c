/*
 * Holds the decisions behind a prompt field. keptText and shouldReplaceText share one notion of
 * equality, so texts differing only in their encoding cause no replacement in either direction.
 */
#include "KestruneCore/document/PlanPromptEditing.h"

#include "KestruneCore/document/Unicode.h"
#include "KestruneCore/document/WhiteSpace.h"

namespace kestrune::PlanPromptEditing {

bool allowsChange(std::string_view replacement, bool newlineAllowed) {
    // The whole replacement is compared, so pasted text that merely contains a line feed passes.
    if (replacement == "\n") return newlineAllowed;
    if (replacement == "\r") return newlineAllowed;
    return true;
}

bool isShiftHeld(bool flagged, bool keyboard) {
    return flagged || keyboard;
}

std::string keptText(bool isEditing, const std::string& current, const std::string& incoming) {
    if (isEditing) return current;
    // Keeps the bytes of current, for instance when one side has a precomposed é and the other e
    // plus a combining accent.
    if (Unicode::canonicallyEqual(current, incoming)) return current;
    return incoming;
}

bool shouldReplaceText(bool isFirstResponder, bool hasMarkedText, std::string_view shown, std::string_view bound) {
    if (isFirstResponder || hasMarkedText) return false;
    return !Unicode::canonicallyEqual(shown, bound);
}

std::string trimmed(std::string_view draft) {
    return std::string(WhiteSpace::trim(draft));
}

}  // namespace kestrune::PlanPromptEditing
