/*
 * Writes the shortest digits std::to_chars can round-trip, after NaN and the infinities have
 * returned, so that the suffix test sees only finite numbers.
 */
#include "KestruneCore/document/DecimalText.h"

#include <charconv>
#include <cmath>

namespace kestrune {

std::string decimalText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace kestrune
