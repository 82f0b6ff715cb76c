/*
 * Caseless comparison, trimming and scanning of header text, without regard to the locale;
 * hasToken builds on the other helpers.
 */
#include "KestruneCore/link/HttpText.h"

#include <algorithm>

namespace kestrune::httpText {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The result points into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

bool hasToken(std::string_view list, std::string_view token) {
    const std::string text = lower(list);
    // For "keep-alive, Close" the comma is at 10, so the second piece starts at 11 and is compared
    // as "close". The last piece ends at the text's size, and the step past it ends the loop.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        if (trimmed(std::string_view(text).substr(at, comma - at)) == token) return true;
        at = comma + 1;
    }
    return false;
}

}  // namespace kestrune::httpText
