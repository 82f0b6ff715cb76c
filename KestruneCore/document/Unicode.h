#pragma once

#include <string>
#include <string_view>

namespace kestrune::Unicode {

/// Text equality under Unicode canonical equivalence: "é" as one code point equals "e" followed by the
/// combining acute accent. Both arguments are UTF-8.
bool canonicallyEqual(std::string_view a, std::string_view b);

/// The NFC form of UTF-8 text; ill-formed input comes back unchanged.
std::string nfc(std::string_view text);

}  // namespace kestrune::Unicode
