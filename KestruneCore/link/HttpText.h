#pragma once

// Small pieces of HTTP/1.1 text handling shared by the endpoint's request parser and the reader of the tool
// server's answers.
#include <string>
#include <string_view>

namespace kestrune::httpText {

/// The text with ASCII letters in lower case (header names and tokens are caseless).
std::string lower(std::string_view text);
/// The text without the spaces and tabs around it.
std::string_view trimmed(std::string_view text);
/// Whether the text holds a control character other than a tab (which could split a head or a line).
bool hasControl(std::string_view text);
/// Whether a comma-separated header value lists the token, in any case (the token given in lower case).
bool hasToken(std::string_view list, std::string_view token);

}  // namespace kestrune::httpText
