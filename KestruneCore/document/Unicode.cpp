/*
 * Compares UTF-8 texts by their NFC forms, built with ICU. `canonicallyEqual` tries the cheap byte
 * and ASCII checks before it normalizes both sides.
 */
#include "KestruneCore/document/Unicode.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

namespace kestrune::Unicode {

namespace {

bool isASCII(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // Without a normalizer the text is returned as it came, so the comparison falls back to bytes.
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    // `out` may hold only part of the result after a failure, so it is dropped.
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII is its own normal form, so two different ASCII texts can never be equivalent.
    if (isASCII(a) && isASCII(b)) return false;
    // Bytes C3 A9 and 65 CC 81 both become C3 A9 and match.
    return nfc(a) == nfc(b);
}

}  // namespace kestrune::Unicode
