#pragma once

#include <optional>
#include <string_view>

namespace kestrune::edit {

/// A colour read from a colour string of the edit document. Channels and alpha run from 0 to 1.
struct Colour {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    /// Reads a colour string; leading and trailing blanks are ignored. Accepted:
    /// - the names "white", "black" and "red" ("#ff2a2a"), in any case;
    /// - hexadecimal digits in any case, every "#" dropped first: 3 digits (each doubled), or at least 6,
    ///   of which the first 6 give red, green and blue and, when there are exactly 8, the last 2 the alpha;
    /// - text starting with "rgb" in any case: the runs of digits and dots in it are red, green and blue
    ///   (0 to 255) and an optional fourth, the alpha (0 to 1); at least three are needed.
    /// Anything else is not a colour.
    static std::optional<Colour> parse(std::string_view text);

    bool operator==(const Colour&) const = default;
};

}  // namespace kestrune::edit
