/*
 * Parses a colour written as text into components from 0 to 1. Colour::parse trims and lowercases
 * the text, then tries the names, the rgb function form and finally hex digits. Text that fits
 * none of them gives no colour rather than an error.
 */
#include "KestruneCore/document/Colour.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "KestruneCore/document/WhiteSpace.h"

namespace kestrune::edit {

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives −1 for a character that is not a hex digit, which parseHex uses to reject the text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

Colour fromBytes(int r, int g, int b, int a) {
    return Colour{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

// The function form: every run of digits and dots that reads as a number, in order.
std::optional<Colour> parseFunction(std::string_view text) {
    std::vector<double> numbers;
    std::size_t i = 0;
    while (i < text.size()) {
        auto isRunChar = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
        if (!isRunChar(text[i])) {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && isRunChar(text[i])) ++i;
        std::string_view run = text.substr(start, i - start);
        double value = 0;
        // A run that is not one number ("." alone, "1.2.3") separates like any other sign.
        auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
        // The number must use up the whole run: for "1.2.3" from_chars stops after "1.2", so
        // nothing is added.
        if (ec == std::errc() && end == run.data() + run.size()) numbers.push_back(value);
    }
    if (numbers.size() < 3) return std::nullopt;
    Colour c{clamp01(numbers[0] / 255.0), clamp01(numbers[1] / 255.0), clamp01(numbers[2] / 255.0), 1.0};
    // Alpha is already on a 0 to 1 scale, unlike the channels: "rgba(255, 0, 0, 0.5)" gives 1, 0,
    // 0 and 0.5. Without a fourth number the colour is opaque.
    if (numbers.size() >= 4) c.a = clamp01(numbers[3]);
    return c;
}

std::optional<Colour> parseHex(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != '#') digits.push_back(c);
    // Checked before any byte is read, so byteAt never works with −1.
    for (char c : digits)
        if (hexValue(c) < 0) return std::nullopt;
    // Doubles each digit of the short form: "f80" becomes "ff8800".
    if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    if (digits.size() < 6) return std::nullopt;
    auto byteAt = [&](std::size_t i) { return hexValue(digits[i]) * 16 + hexValue(digits[i + 1]); };
    // Only exactly eight digits carry an alpha; byteAt(6) reads the last two, so "80" gives 128.
    int alpha = digits.size() == 8 ? byteAt(6) : 255;
    return fromBytes(byteAt(0), byteAt(2), byteAt(4), alpha);
}

}  // namespace

std::optional<Colour> Colour::parse(std::string_view text) {
    std::string_view trimmed = WhiteSpace::trim(text);
    std::string lower(trimmed);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);

    if (lower == "white") return fromBytes(0xff, 0xff, 0xff, 0xff);
    if (lower == "black") return fromBytes(0x00, 0x00, 0x00, 0xff);
    if (lower == "red") return fromBytes(0xff, 0x2a, 0x2a, 0xff);
    // Matches "rgba" as well, and "RGB" because the text is already lowercase.
    if (lower.starts_with("rgb")) return parseFunction(lower);
    return parseHex(lower);
}

}  // namespace kestrune::edit
