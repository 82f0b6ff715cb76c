#pragma once

#include <string_view>

namespace kestrune::WhiteSpace {

/// White space and line breaks: every character of Unicode category Z (spaces, line separator, paragraph
/// separator), U+0009 to U+000D and U+0085.
bool isWhiteSpace(char32_t c);

/// `text` (UTF-8) without white space and line breaks at either end; characters inside stay. Bytes that
/// are not well-formed UTF-8 count as text, never as white space.
std::string_view trim(std::string_view text);

}  // namespace kestrune::WhiteSpace
